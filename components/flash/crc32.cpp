/*
 * Computes the file side of CRC comparisons through radio::crc32.
 */
#include "flash.h"

#include "radio/crc.h"

uint32_t CalcCrc32(const uint8_t* bytes, size_t length)
{
    return radio::crc32(bytes, length);
}
