/*
 * Turns a text of /NAME=value options into fields of the option record and the console settings.
 * ParseOptions strips the blanks, makes an upper-cased copy and, at each "/", looks the name up in
 * a table and calls its handler with the value's position in both copies. A handler returns 0, a
 * code of its own after printing a message, or kScanFailed, for which the table supplies message
 * and code. Options apply from left to right, so a later one overwrites an earlier one, while /P
 * entries and /DEBUG flags accumulate.
 */
#include "command_line.h"

#include "option_scan.h"
#include "patch_code.h"
#include "platform/console_out.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// An option name ("/" included) this long or longer is refused.
constexpr size_t kMaxOptionName = 30;

// A handler's result when its value does not read: the option's own message and code follow.
constexpr int kScanFailed = -1;

// The value of one option: the text after its "=", upper-cased and as typed (the same positions).
struct OptionValue {
    // Neither pointer ends with this option: both run on to the end of the whole text, so each
    // handler has to find the end of its value itself.
    const char* upper;
    const char* typed;
    ProgramOptions& record;
    CommandLineSettings& settings;
};

// Reads the number at the start of the value and ignores what follows it: "3/B=9600" gives 3. When
// it returns false, n keeps its old value, so handlers may pass a record field directly.
bool Unsigned(const OptionValue& v, uint32_t& n)
{
    const char* p = v.upper;
    return ScanNumber(p, 10, n);
}

bool Hex(const OptionValue& v, uint32_t& n)
{
    const char* p = v.upper;
    return ScanNumber(p, 16, n);
}

// A file name into its buffer: case as typed, "\" as the directory separator. False when it
// does not fit.
bool StoreFileName(const std::string& name, char (&buffer)[kMaxFileNameValue + 1])
{
    if (name.size() > kMaxFileNameValue)
        return false;
    // One character replaces one, so the size checked above still holds and leaves room for the
    // NUL.
    std::replace_copy(name.begin(), name.end(), buffer, '\\', '/');
    buffer[name.size()] = '\0';
    return true;
}

// A folder opens too, but it is no file to read.
bool OpensForReading(const char* name)
{
    FILE* file = std::fopen(name, "r");
    if (!file)
        return false;
    struct stat status;
    // When fstat fails, the opened name still counts as a file.
    const bool folder = fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
    std::fclose(file);
    return !folder;
}

// The word after "=" up to the first "/": the next option may follow without a blank.
bool CutWord(const char* p, std::string& word)
{
    if (!ScanWord(p, word))
        return false;
    // Without a "/", find gives npos and min keeps the whole word; "A.HEX/B=9600" is cut to
    // "A.HEX". A directory in a file name therefore has to be written with "\", which
    // StoreFileName turns into "/".
    word.resize(std::min(word.size(), word.find('/')));
    return true;
}

// /I and /VERIFY: the hex file, which must open for reading.
int HexFile(const OptionValue& v, int open_failure)
{
    std::string name;
    char* buffer = v.settings.IntelHexFileName;
    if (!CutWord(v.typed, name) || !StoreFileName(name, v.settings.IntelHexFileName))
        return kScanFailed;
    // /I and /VERIFY share this buffer, so the later name replaces the earlier one. The record is
    // set before the file is tried and keeps pointing at the name after an open failure.
    v.record.IntelHexFileName = buffer;
    if (!OpensForReading(buffer)) {
        ConsolePrintf("\n### Can't open file: %s ###", buffer);
        return open_failure;
    }
    return 0;
}

int Baudrate(const OptionValue& v)
{
    return Unsigned(v, v.record.Baudrate) ? 0 : kScanFailed;
}

int Comport(const OptionValue& v)
{
    uint32_t port;
    if (!Unsigned(v, port))
        return kScanFailed;
    v.record.Comport = int32_t(port);
    return 0;
}

int Frequency(const OptionValue& v)
{
    uint32_t mhz;
    if (!Unsigned(v, mhz))
        return kScanFailed;
    switch (mhz) {
    case 12: v.record.TargetFreq = FREQ_12MHZ; break;
    case 20: v.record.TargetFreq = FREQ_20_736MHZ; break;
    case 24: v.record.TargetFreq = FREQ_24MHZ; break;
    case 26: v.record.TargetFreq = FREQ_26MHZ; break;
    // Any number not listed, 10 for example, selects 10.368 MHz without a message.
    default: v.record.TargetFreq = FREQ_10_368MHZ; break;
    }
    return 0;
}

// The value is (name,start,size) with both numbers hexadecimal: "(OUT.BIN,F0000,1000)" gives start
// 0xF0000 and size 0x1000. The name is stored last in the chain, so nothing is changed unless all
// parts have read.
int ReadBack(const OptionValue& v)
{
    const char* p = v.typed;
    std::string name;
    uint32_t start, size;
    if (!ScanLiteral(p, "(") || !ScanUntil(p, ',', name) || !ScanLiteral(p, ",") || !ScanNumber(p, 16, start)
        || !ScanLiteral(p, ",") || !ScanNumber(p, 16, size) || !StoreFileName(name, v.settings.ReadBackBinFileName))
        return kScanFailed;
    v.record.ReadBackBinFileName = v.settings.ReadBackBinFileName;
    v.record.ReadBackStartAddress = start;
    v.record.ReadBackSize = size;
    return 0;
}

int Input(const OptionValue& v)
{
    return HexFile(v, 434);
}

int Target(const OptionValue& v)
{
    return Unsigned(v, v.record.Target) ? 0 : kScanFailed;
}

int UpdateSectors(const OptionValue& v)
{
    uint32_t method;
    if (!Unsigned(v, method))
        return kScanFailed;
    struct Choice {
        uint32_t value, erase_method, dont_change_info_blocks;
    };
    // 3 and 5 use the erase methods of 1 and 4 but also set DontChangeInfoBlocks; 2 has no row.
    static const Choice kChoices[] = {
        {0, CHIP_ERASE_METHOD, 0},  {1, SECTOR_ERASE_METHOD, 0}, {3, SECTOR_ERASE_METHOD, 1},
        {4, PATCH_ERASE_METHOD, 0}, {5, PATCH_ERASE_METHOD, 1},  {6, SKIP_ERASE_METHOD, 0},
    };
    for (const Choice& c : kChoices) {
        if (c.value == method) {
            v.record.OnlyProgramInUseRegions = c.erase_method;
            v.record.DontChangeInfoBlocks = c.dont_change_info_blocks;
            return 0;
        }
    }
    // An unlisted value is reported but is no error: the record keeps its earlier method and
    // parsing goes on.
    ConsolePrintf("\n### Unsupported value /US=%u ###", method);
    return 0;
}

int Dump(const OptionValue& v)
{
    uint32_t on;
    if (!Unsigned(v, on))
        return kScanFailed;
    // /READ sets the same field, so the later of the two options decides the name, and /DUMP=0
    // also drops the one from /READ. Start address and size stay as they are.
    v.record.ReadBackBinFileName = on ? "Dump.bin" : nullptr;
    return 0;
}

int Ram(const OptionValue& v)
{
    uint32_t on;
    if (!Unsigned(v, on))
        return kScanFailed;
    v.record.FlashMemoryIsRAM = on ? 1 : 0;
    return 0;
}

int Debug(const OptionValue& v)
{
    uint32_t bits;
    if (!Hex(v, bits))
        return kScanFailed;
    // Bit 1 implies logging, so /DEBUG=2 alone sets LogOn as well as AutoNamedLog. Bits are only
    // added here; /DEBUG=0 clears nothing.
    if (bits & 0x3)
        v.record.MailLogSetup |= LogOn;
    if (bits & 0x2)
        v.settings.AutoNamedLog = true;
    if (bits & 0x4)
        v.record.DebugRawDataLogOn = 1;
    if (bits & 0x8)
        v.record.MailLogSetup |= DontLogLargeData;
    return 0;
}

int Patch(const OptionValue& v)
{
    std::string value;
    // FindPatchEntries searches for upper-case keywords, so it gets the upper-cased text, and
    // "wr16(" typed in lower case is found too.
    if (!CutWord(v.upper, value))
        return kScanFailed;
    const std::vector<PatchCodeEntry> entries = FindPatchEntries(value);
    if (entries.empty()) {
        ConsolePrintf("\n### Error in paramter /P= ###");
        return 621;
    }
    // Appending lets several /P options build one list; the record itself is not touched here.
    v.settings.PatchList.insert(v.settings.PatchList.end(), entries.begin(), entries.end());
    return 0;
}

int BusMonitor(const OptionValue& v)
{
    uint32_t on;
    if (!Unsigned(v, on))
        return kScanFailed;
    v.settings.BusMonitor = on != 0;
    return 0;
}

int RtsBootControl(const OptionValue& v)
{
    const char* p = v.upper;
    uint32_t control, level;
    // "5,0" sets control 5 and level 0, and in this form a control of 0 is stored as it is. If the
    // pair does not read whole, the value is read again as a single number and RtsLevel stays
    // unchanged.
    if (ScanNumber(p, 10, control) && ScanLiteral(p, ",") && ScanNumber(p, 10, level)) {
        v.settings.RtsBootCtrl = control;
        v.settings.RtsLevel = level;
        return 0;
    }
    if (!Unsigned(v, control))
        return kScanFailed;
    // A single 0 still asks for the boot control: wait for a key.
    v.settings.RtsBootCtrl = control ? control : 1;
    return 0;
}

int ResetMode(const OptionValue& v)
{
    uint32_t mode;
    if (!Unsigned(v, mode))
        return kScanFailed;
    if (mode > DO_NOT_RESET_MODE) {
        ConsolePrintf("\n### /ResetMode=%u   (%u) out of range ###", mode, mode);
        return 0;
    }
    uint32_t& reset_mode = v.record.OptionalConfig.ResetMode;
    // Only the bits under the mask are replaced, because the field also carries flags such as the
    // one /VERIFY adds.
    reset_mode = (reset_mode & ~uint32_t(RESET_MODE_MASK)) | mode;
    return 0;
}

int Verify(const OptionValue& v)
{
    const int result = HexFile(v, 734);
    // The flag is added only once the file has opened; a failed /VERIFY leaves the field alone.
    if (result == 0)
        v.record.OptionalConfig.ResetMode |= VERIFY_ONLY_MODE;
    return result;
}

int StartAddress(const OptionValue& v)
{
    if (!Hex(v, v.record.HardCodedStartAddress))
        return kScanFailed;
    // Set only after the address has read, so the flag never goes with a value that failed.
    v.record.StartAddressIsHardCoded = 1;
    return 0;
}

struct OptionEntry {
    const char* name;   // as compared after upper-casing
    int (*apply)(const OptionValue& value);
    int scan_failure;
    const char* scan_failure_message;
    bool echoes_text;   // the message ends with the text from the option's "/"
};

// Names are compared whole, so the order of the rows does not matter and a shortened name such as
// "/R" matches nothing.
const OptionEntry kOptions[] = {
    {"/B", Baudrate, 336, "\n### Error in paramter /B=?? ###", false},
    {"/C", Comport, 355, "\n### Error in paramter /C=?? ###", false},
    {"/F", Frequency, 392, "\n### Error in paramter /F=?? ###", false},
    {"/READ", ReadBack, 414,
     "\n### Error in paramter /READ() ###\nSYNTAX:\n/READ=(FileName,StartAddress,Size)\nERROR:", true},
    {"/I", Input, 441, "\n### Error in paramter /I= ###", false},
    {"/T", Target, 457, "\n### Error in paramter /T=?? ###", false},
    {"/US", UpdateSectors, 503, "\n### Error in paramter /US=?? ###", false},
    {"/DUMP", Dump, 527, "\n### Error in paramter /DUMP=?? ###", false},
    {"/RAM", Ram, 551, "\n### Error in paramter /RAM=?? ###", false},
    {"/DEBUG", Debug, 591, "\n### Error in paramter /DEBUG=?? ###", false},
    {"/P", Patch, 627, "\n### Error in paramter /P= ###", false},
    {"/BUSMON", BusMonitor, 651, "\n### Error in paramter /BUSMON=?? ###", false},
    {"/RTSBOOTCTRL", RtsBootControl, 685, "\n### Error in paramter /RTSBOOTCTRL=?? ###", false},
    {"/RESETMODE", ResetMode, 714, "\n### Error in paramter /ResetMode=?? ###", false},
    {"/VERIFY", Verify, 742, "\n### Error in paramter /I= ###", false},
    {"/STARTADDRESS", StartAddress, 762,
     "\n### Error in paramter /STARTADRRESS ###\nSYNTAX:\n//StartAddress=<ADDRESS>\nERROR:", true},
};

const OptionEntry* FindOption(const std::string& name)
{
    for (const OptionEntry& option : kOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

} // namespace

int ParseOptions(std::string text, ProgramOptions& record, CommandLineSettings& settings)
{
    text.resize(std::strlen(text.c_str()));   // a C text: it ends at the first NUL
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    // Copied after the blanks are gone and changed character by character, so an index into one
    // string is valid in the other.
    std::string upper = text;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));

    // Each "/" begins an option, also one inside an earlier option's value.
    for (size_t slash = upper.find('/'); slash != std::string::npos; slash = upper.find('/', slash + 1)) {
        // The "=" found may belong to a later option: "/X/B=9600" gives the name "/X/B", which is
        // unknown.
        const size_t equals = upper.find('=', slash);
        if (equals == std::string::npos) {
            ConsolePrintf("\n### missing '=' in %s ", upper.c_str());
            return OPTION_MISSING_EQUALS;
        }
        if (equals - slash >= kMaxOptionName)
            return OPTION_NAME_TOO_LONG;
        const std::string name = upper.substr(slash, equals - slash);
        const OptionEntry* option = FindOption(name);
        if (!option) {
            ConsolePrintf("\n### Error unknown parameter %s ###", name.c_str());
            return OPTION_UNKNOWN;
        }
        // With nothing after the "=", both pointers stand at the terminating NUL and the handler
        // sees an empty value. Neither string may change during the loop, since the handlers read
        // through these pointers.
        const OptionValue value{upper.c_str() + equals + 1, text.c_str() + equals + 1, record, settings};
        const int result = option->apply(value);
        if (result == kScanFailed) {
            ConsolePrintf("%s", option->scan_failure_message);
            if (option->echoes_text)
                ConsolePrintf("\n%s", upper.c_str() + slash);
            return option->scan_failure;
        }
        // The first failure ends the parsing, but what earlier options stored stays in the record
        // and the settings.
        if (result != 0)
            return result;
    }
    return 0;
}
