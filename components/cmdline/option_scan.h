#pragma once

#include <cstdint>
#include <string>

// Reading values as the option formats' conversions do. Each reads at p, moves p past what it
// read and returns false, with p unchanged, when nothing could be read.

// %u (base 10) or %x (base 16): white space, a sign, digits (for %x an optional "0X"); a negative
// value wraps as scanf's does, one of more than 32 bits does not read.
bool ScanNumber(const char*& p, int base, uint32_t& value);

// The literal text at p.
bool ScanLiteral(const char*& p, const char* literal);

// %s: white space, then one or more characters up to the next white space.
bool ScanWord(const char*& p, std::string& word);

// %[^<stop>]: one or more characters up to the next stop character.
bool ScanUntil(const char*& p, char stop, std::string& text);
