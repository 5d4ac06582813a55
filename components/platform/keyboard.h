#pragma once

// Key polling on the console. Standard input that is no terminal never has a key pressed.

// True when a key is waiting; never waits, never echoes.
bool KeyPressed();

// The next waiting key, -1 when none is waiting.
int ReadKey();
