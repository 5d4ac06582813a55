/*
 * Reads an Intel hex file token by token, decodes each token as a record and places the data bytes
 * in a flat image, with a bit map of the bytes written. The same pass serves two uses: without an
 * image it just tracks the address bounds, with one it also fills. LoadIntelHexFile measures
 * first, allocates from the result, then fills with the lowest address as base. It hands the
 * buffers over after both passes have agreed on the bounds. The extended address lives in the
 * parser object, so a new pass starts again from 0.
 */
#include "hexfile/hexfile.h"

#include "hexfile/hexrecord.h"
#include "session/errors.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr size_t kMaxTokenLength = 1023;
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// The C locale's white space: blank, tab, line feed, vertical tab, form feed, carriage return.
bool IsSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

enum class TokenResult { Token, EndOfFile, TooLong, ReadError };

// Next whitespace-separated token of the file into `token`.
TokenResult NextToken(FILE* file, char (&token)[kMaxTokenLength], size_t& length)
{
    // An int keeps EOF distinct from a byte 0xFF.
    int c;
    do
        c = getc_unlocked(file);
    while (c != EOF && IsSpace(c));
    length = 0;
    while (c != EOF && !IsSpace(c)) {
        // Tested before the store: a token of 1023 characters still fits, one more ends the pass.
        // No terminating null is written, so the length must travel with the token.
        if (length == kMaxTokenLength)
            return TokenResult::TooLong;
        token[length++] = static_cast<char>(c);
        c = getc_unlocked(file);
    }
    // A read error also shows up as EOF in the loops above. A token gathered before it is dropped,
    // as it may be cut short.
    if (std::ferror(file))
        return TokenResult::ReadError;
    return length > 0 ? TokenResult::Token : TokenResult::EndOfFile;
}

class HexFileParser {
public:
    HexFileParser(uint8_t* image, uint8_t* inUse, uint32_t capacity, uint32_t base)
        : image_(image), inUse_(inUse), capacity_(capacity), base_(base)
    {
    }

    int Run(FILE* file);

    uint32_t lowest = 0xFFFFFFFF;
    // 64 bits wide because the measured end, highest + 1, can reach 2^32.
    uint64_t highest = 0;
    bool endRecord = false;

private:
    int PlaceData(const HexRecord& record);

    uint8_t* image_;
    uint8_t* inUse_;
    uint32_t capacity_;
    uint32_t base_;
    // Added to the address of the data records that follow, until another extended address record
    // replaces it.
    uint32_t extended_ = 0;
};

int HexFileParser::Run(FILE* file)
{
    char token[kMaxTokenLength];
    size_t length;
    for (;;) {
        switch (NextToken(file, token, length)) {
        case TokenResult::EndOfFile:
            return DR9_SUCCESS;
        case TokenResult::TooLong: // longer than any record can be
            return DR9_HEX_SYNTAX;
        case TokenResult::ReadError:
            return DR9_HEX_OPEN_FAILED;
        case TokenResult::Token:
            break;
        }
        HexRecord record;
        const int code = DecodeHexRecord(token, length, record);
        if (code != DR9_SUCCESS)
            return code;
        switch (record.type) {
        case HEX_DATA_RECORD:
            if (const int placed = PlaceData(record); placed != DR9_SUCCESS)
                return placed;
            break;
        case HEX_END_OF_FILE_RECORD:
            endRecord = true;
            return DR9_SUCCESS;
        case HEX_SEGMENT_ADDRESS_RECORD:
            // The segment value counts units of 16 bytes: 0x1000 gives 0x10000. It replaces a
            // linear address set before; the two do not add up.
            extended_ = HexDigitsValue(record.data, 4) * 16;
            break;
        case HEX_LINEAR_ADDRESS_RECORD:
            // The value is the upper half of the address: 0x0800 gives 0x08000000.
            extended_ = HexDigitsValue(record.data, 4) << 16;
            break;
        default: // start addresses
            break;
        }
    }
}

int HexFileParser::PlaceData(const HexRecord& record)
{
    if (record.count == 0) // holds no data, so it moves neither end of the image
        return DR9_SUCCESS;
    const uint32_t address = record.address + extended_;
    // Unsigned: an address below the base wraps to a large offset, as 0xFF with base 0x100 gives
    // 0xFFFFFFFF.
    const uint32_t offset = address - base_;
    // An offset equal to capacity_ passes here and is reported further down as an overflow of the
    // end.
    if (image_ && offset > capacity_)
        return DR9_HEX_OVERFLOW_START;
    // At 0xFFFFFFF0 a record of 16 bytes ends exactly at 2^32 and is accepted; one of 17 is
    // refused.
    if (address + uint64_t{record.count} > kAddressSpace) // no wrap to address 0
        return DR9_HEX_OVERFLOW_END;
    const uint64_t last = offset + uint64_t{record.count} - 1;
    // The bounds move before the capacity test, so after an end overflow they can include a record
    // that was not placed.
    if (last > highest)
        highest = last;
    if (address < lowest)
        lowest = address;
    if (!image_)
        return DR9_SUCCESS;
    if (last >= capacity_)
        return DR9_HEX_OVERFLOW_END;
    for (uint32_t j = 0; j < record.count; ++j) {
        const uint32_t k = offset + j;
        // Where records overlap, the later one in the file wins; the in-use bit simply stays set.
        image_[k] = HexRecordByte(record, j);
        inUse_[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    }
    return DR9_SUCCESS;
}

} // namespace

int ParseIntelHexFile(const char* fileName, uint8_t* image, uint8_t* inUse, uint32_t capacity,
                      uint32_t base, uint32_t& lowest, uint64_t& highest, bool* endRecord)
{
    if (image) {
        // Done before the file is opened, so the buffers are in their blank state even when
        // opening fails.
        std::memset(image, 0xFF, capacity);
        std::memset(inUse, 0, capacity / 8 + 1);
    }
    HexFileParser parser(image, inUse, capacity, base);
    int code = DR9_HEX_OPEN_FAILED;
    // No name (verify only without a file) opens nothing.
    if (FILE* file = fileName ? std::fopen(fileName, "r") : nullptr) {
        code = parser.Run(file);
        std::fclose(file);
    }
    lowest = parser.lowest;
    // Measuring turns the last offset into an exclusive end. It is an address as long as the base
    // is 0, which is what the loader passes.
    highest = image ? parser.highest : parser.highest + 1;
    if (endRecord)
        *endRecord = parser.endRecord;
    return code;
}

int LoadIntelHexFile(const char* fileName, HexImage& hex)
{
    // Emptied first and filled at the very end, so that an early return leaves no partial image
    // behind.
    hex = HexImage();
    uint32_t lowest;
    uint64_t end;
    if (ParseIntelHexFile(fileName, nullptr, nullptr, 0, 0, lowest, end) != DR9_SUCCESS)
        return DR9_HEX_SIZE_FAILED;
    // Without data lowest is 0xFFFFFFFF and end is 1; a single byte at address 0 gives 0 and 1 and
    // passes.
    if (end <= lowest) // not a single data byte
        return DR9_HEX_SIZE_FAILED;
    // Image sizes are 32-bit, pad bytes included.
    const uint64_t size = end - lowest;
    // Compared in 64 bits; the largest size accepted is 0xFFFFFFFC.
    if (size + 3 > UINT32_MAX)
        return DR9_IMAGE_ALLOC_FAILED;
    const uint32_t capacity = static_cast<uint32_t>(size) + 3;

    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[capacity]);
    if (!image)
        return DR9_IMAGE_ALLOC_FAILED;
    std::unique_ptr<uint8_t[]> inUse(new (std::nothrow) uint8_t[capacity / 8 + 1]);
    if (!inUse)
        return DR9_INUSE_ALLOC_FAILED;

    uint32_t filledLowest;
    uint64_t filledHighest;
    bool endRecord = false;
    // The pad bytes count as capacity here, so a file that grew by up to three bytes between the
    // passes gets through this call and is caught by the comparison of the bounds below.
    if (ParseIntelHexFile(fileName, image.get(), inUse.get(), capacity, lowest, filledLowest, filledHighest,
                          &endRecord)
        != DR9_SUCCESS)
        return DR9_HEX_READ_FAILED;
    // A file rewritten between the passes must not pass as an image with missing data.
    if (filledLowest != lowest || filledHighest + 1 != size)
        return DR9_HEX_READ_FAILED;

    hex.Start = lowest;
    hex.Size = static_cast<uint32_t>(size);
    hex.Image = std::move(image);
    hex.InUse = std::move(inUse);
    hex.EndRecord = endRecord;
    return DR9_SUCCESS;
}
