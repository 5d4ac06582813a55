/*
 * Reads numbers, literals and words from the front of a C string for the option parsers. A scan
 * moves the caller's p as its last step and only on success, so scans can be chained with && and p
 * then stands at the first piece that did not read.
 */
#include "option_scan.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* SkipSpace(const char* p)
{
    while (IsSpace(*p))
        ++p;
    return p;
}

} // namespace

bool ScanNumber(const char*& p, int base, uint32_t& value)
{
    const char* q = SkipSpace(p);
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-')
        ++q;
    const unsigned char first = static_cast<unsigned char>(*q);
    // strtoull would itself skip blanks and take another sign, so without this check "--5" would
    // read.
    if (base == 16 ? !std::isxdigit(first) : !std::isdigit(first))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(q, &end, base);
    // More than 32 bits do not read: wrapping would turn a huge port number into a small one.
    if (errno == ERANGE || magnitude > UINT32_MAX)
        return false;
    // The magnitude is negated modulo 2^32: "-1" gives 0xFFFFFFFF.
    value = negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
    p = end;
    return true;
}

bool ScanLiteral(const char*& p, const char* literal)
{
    const size_t length = std::strlen(literal);
    // strncmp stops at the NUL, so a text shorter than the literal fails without being read past
    // its end.
    if (std::strncmp(p, literal, length) != 0)
        return false;
    p += length;
    return true;
}

bool ScanWord(const char*& p, std::string& word)
{
    const char* begin = SkipSpace(p);
    const char* end = begin;
    while (*end && !IsSpace(*end))
        ++end;
    if (end == begin)
        return false;
    word.assign(begin, end);
    p = end;
    return true;
}

bool ScanUntil(const char*& p, char stop, std::string& text)
{
    const char* end = p;
    while (*end && *end != stop)
        ++end;
    if (end == p)
        return false;
    text.assign(p, end);
    p = end;
    return true;
}
