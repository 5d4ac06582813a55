// The identification bytes each chip family carries, and the text lines they are reported as.
#include "target_setup.h"

#include "pcmails/pcmails.h"
#include "session/errors.h"
#include "session/log.h"

#include <cstddef>

namespace {

// Each of these families lays its identification bytes out from this address in its own order.
// Family A reaches furthest for type 1, where the eighth byte is at 0xFFFBF8 + 7 = 0xFFFBFF.
constexpr uint32_t kIdBase = 0xFFFBF8;      // families A to D
constexpr uint32_t kMipsIdBase = 0xBFE02800;
constexpr uint32_t kRqIdBase = 0x40103200;

// n bytes from addr on, one READ_MEM8_REQ each.
int ReadBytes(FlashLoaderSession* session, uint32_t addr, size_t n, uint8_t* out)
{
    // The first failing request ends the loop and its code is passed on, so the bytes of out from
    // that one on are not to be relied on. Callers therefore report nothing from a buffer whose
    // read failed.
    for (size_t i = 0; i < n; ++i)
        if (const int r = RequestReadMem8(session, uint32_t(addr + i), &out[i]))
            return r;
    return DR9_SUCCESS;
}

// Three identification bytes as a text.
struct Text3 {
    // The closing zero makes the three bytes a string for %s; a zero among them ends the text
    // early. A temporary Text3 may be passed straight to ReportText, since it lives until that
    // full call has ended.
    explicit Text3(const uint8_t* b) : text{char(b[0]), char(b[1]), char(b[2]), 0} {}
    char text[4];
};

struct Meaning {
    uint8_t value;
    const char* text;
};

// Scans [begin, end) in table order and returns the text of the first match. A value without a row
// gives other, so callers get a printable string as long as they pass one.
const char* MeaningOf(const Meaning* begin, const Meaning* end, uint8_t value, const char* other)
{
    for (const Meaning* m = begin; m != end; ++m)
        if (m->value == value)
            return m->text;
    return other;
}

// Takes the table's length from its type, so a row can be added to a table without changing any
// call. The work is done by the pointer overload above.
template <size_t N>
const char* MeaningOf(const Meaning (&table)[N], uint8_t value, const char* other)
{
    return MeaningOf(table, table + N, value, other);
}

// The same size id means different memories for the two device types, hence two tables: 0x03 is
// 3.5 Mbit ROM here and 3Mbit ROM in the table for type 1.
const Meaning kSizeIdsOfType0[] = {
    {0x00, "No FLASH/19.5kbyte ROM"}, {0x02, "No FLASH/2 or 2.6 Mbit ROM"}, {0x03, "No FLASH/3.5 Mbit ROM"},
    {0x05, "No FLASH/5 Mbit ROM"},    {0x50, "5 Mbit FLASH/No ROM"},
};
const Meaning kSizeIdsOfType1[] = {
    {0x03, "No FLASH/3Mbit ROM"}, {0x06, "No FLASH/6 Mbit ROM"}, {0x60, "6Mbit FLASH/No ROM"},
};
const Meaning kRevisions[] = {{0x10, "AxM"}, {0x1C, "AxL"}, {0x20, "BxM"}, {0x2C, "BxL"}};
const Meaning kFlashSamples[] = {{0x11, "ES6"}, {0x12, "ES7"}, {0x13, "ES8"}};

int LogFamilyA(FlashLoaderSession* session)
{
    // Both kinds of family A chip have these seven bytes; the eighth is requested further down,
    // for type 1 alone.
    uint8_t b[7];   // type, size id, revision, test1/config1, test2/config2
    if (const int r = ReadBytes(session, kIdBase, sizeof b, b))
        return r;
    const Text3 type(b);
    ReportText(session, "DEVICE TYPE = %s", type.text);
    // The third type character selects the size table and the lines that follow. Any character but
    // 0 and 1 ends the report after the type line, and that still counts as success.
    const char kind = type.text[2];
    if (kind != '0' && kind != '1')
        return DR9_SUCCESS;
    const char* size_text = kind == '0' ? MeaningOf(kSizeIdsOfType0, b[3], "???") : MeaningOf(kSizeIdsOfType1, b[3], "???");
    ReportText(session, "MEM_SIZE_ID = 0x%02X = %s", b[3], size_text);
    ReportText(session, "REVISION    = 0x%02X (%s)", b[4], MeaningOf(kRevisions, b[4], "???"));
    if (kind == '0') {
        ReportText(session, "CHIP_TEST1  = 0x%02X (%s FLASH)", b[5], MeaningOf(kFlashSamples, b[5], "ES?"));
        ReportText(session, "CHIP_TEST2  = 0x%02X", b[6]);
        return DR9_SUCCESS;
    }
    uint8_t config3 = 0;
    // Reads the byte right after the buffer, at kIdBase + 7. It comes before the configuration
    // lines, so a failure here leaves out all three instead of reporting two of them.
    if (const int r = ReadBytes(session, kIdBase + sizeof b, 1, &config3))
        return r;
    ReportText(session, "CHIP_CONFIG1= 0x%02X ", b[5]);
    ReportText(session, "CHIP_CONFIG2= 0x%02X ", b[6]);
    ReportText(session, "CHIP_CONFIG3= 0x%02X ", config3);
    return DR9_SUCCESS;
}

// Families B and C: type, SWC, revision and three configuration bytes, which C shows as text.
int LogFamilyBC(FlashLoaderSession* session, bool config_as_text)
{
    uint8_t b[8];
    if (const int r = ReadBytes(session, kIdBase, sizeof b, b))
        return r;
    ReportText(session, "DEVICE TYPE = %s", Text3(b).text);
    ReportText(session, "SWC         = %02X", b[3]);
    // The revision byte is itself a character here: 0x42 is reported as B (0x42).
    ReportText(session, "REVISION    = %c (0x%02X)", b[4], b[4]);
    if (config_as_text)
        ReportText(session, "CONFIG      = %s", Text3(b + 5).text);
    else
        ReportText(session, "CONFIG      = %02X%02X%02X", b[5], b[6], b[7]);
    return DR9_SUCCESS;
}

int LogFamilyD(FlashLoaderSession* session)
{
    uint8_t b[5];   // type, memory size register, revision
    if (const int r = ReadBytes(session, kIdBase, sizeof b, b))
        return r;
    ReportText(session, "DEVICE TYPE       = %s", Text3(b).text);
    ReportText(session, "CHIP_MEM_SIZE_REG = %02X", b[3]);
    // The revision is a number counted from 1 here, unlike in families B and C: 1 + 64 is 65, the
    // character A, and 2 gives B. The raw byte follows in hexadecimal.
    ReportText(session, "REVISION          = %c (0x%02X)", b[4] + 64, b[4]);
    return DR9_SUCCESS;
}

int LogFamilyE(FlashLoaderSession* session)
{
    // The identification bytes are not contiguous: the type is at offsets 0 to 2, the revision at
    // 4 and the configuration at 5 to 7. Offset 3 is not read.
    uint8_t type[3], revision = 0, config[3];
    int r = ReadBytes(session, kMipsIdBase, 3, type);
    // Each further read runs only while r is still 0, so r ends up holding the first failure.
    // Nothing is reported until all three reads have succeeded.
    if (!r)
        r = ReadBytes(session, kMipsIdBase + 4, 1, &revision);
    if (!r)
        r = ReadBytes(session, kMipsIdBase + 5, 3, config);
    if (r)
        return r;
    ReportText(session, "DEVICE TYPE = %s", Text3(type).text);
    ReportText(session, "REVISION    = %c (0x%02X)", revision, revision);
    ReportText(session, "CONFIG      = %s", Text3(config).text);
    return DR9_SUCCESS;
}

int LogFamilyF(FlashLoaderSession* session)
{
    uint8_t b[5];   // type, SWC, device type
    if (const int r = ReadBytes(session, kRqIdBase, sizeof b, b))
        return r;
    ReportText(session, "DEVICE TYPE = %s", Text3(b).text);
    ReportText(session, "CHIP_SWC    = 0x%02X", b[3]);
    // The fifth byte goes out under the same label as the type text, as a number and as a
    // character.
    ReportText(session, "DEVICE TYPE = 0x%02X (%c)", b[4], b[4]);
    return DR9_SUCCESS;
}

} // namespace

int LogChipIdentity(FlashLoaderSession* session, ChipFamily family)
{
    switch (family) {
    case ChipFamily::A: return LogFamilyA(session);
    case ChipFamily::B: return LogFamilyBC(session, false);
    case ChipFamily::C: return LogFamilyBC(session, true);
    case ChipFamily::D: return LogFamilyD(session);
    case ChipFamily::E: return LogFamilyE(session);
    case ChipFamily::F: return LogFamilyF(session);
    }
    // Reached only with a value outside the enumerators, since each of them returns from its own
    // case.
    return DR9_UNSUPPORTED_TARGET;
}
