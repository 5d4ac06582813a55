#pragma once

// The start banner: 1546 bytes of ASCII art in 26 lines, each ending in CR LF (the last but one is
// empty), followed by the NUL that ends the text, so that it logs as plain, unquoted text.
extern const char FileArray[1546 + 1];
