#include "command_line.h"

#include "platform/console_out.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

int OptionFileFailed(const std::string& name, int code)
{
    ConsolePrintf("\n### (%d) Wrong parameters in option file: %s ###", code, name.c_str());
    return code;
}

int OptionFileNotOpened(const std::string& name)
{
    ConsolePrintf("\n### Can't open option file = %s ###", name.c_str());
    return OptionFileFailed(name, OPTION_FILE_NOT_OPENED);
}

enum class Line { Read, End, TooLong };

// The next line without its line ending, LF or CR LF; a line whose own characters pass the limit
// is refused whole.
Line NextLine(FILE* file, std::string& line)
{
    line.clear();
    int c;
    while ((c = std::getc(file)) != EOF && c != '\n') {
        if (line.size() > kMaxOptionText)   // one more may be the CR of the ending
            return Line::TooLong;
        line += char(c);
    }
    if (c == '\n' && !line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > kMaxOptionText)
        return Line::TooLong;
    return c == EOF && line.empty() ? Line::End : Line::Read;
}

// Line breaks, NUL and the comment characters "#", "*" and ";" end a line's text.
void CutComment(std::string& line)
{
    line.resize(std::strlen(line.c_str()));
    const size_t end = line.find_first_of("\n\r#*;");
    if (end != std::string::npos)
        line.resize(end);
}

int ReadOptionFile(const std::string& name, ProgramOptions& record, CommandLineSettings& settings)
{
    File file(name.size() <= kMaxOptionFileName ? std::fopen(name.c_str(), "r") : nullptr);
    if (!file)
        return OptionFileNotOpened(name);
    std::string line;
    for (Line got; (got = NextLine(file.get(), line)) != Line::End;) {
        CutComment(line);
        if (got == Line::TooLong || (!line.empty() && ParseOptions(line, record, settings) != 0))
            return OptionFileFailed(name, OPTION_FILE_WRONG);
    }
    // A file that opens but cannot be read (a folder) is no empty option file.
    if (std::ferror(file.get()))
        return OptionFileNotOpened(name);
    return 0;
}

// The name after the first "@" up to the first blank; empty when nothing follows the "@".
std::string OptionFileName(const char* at)
{
    return std::string(at + 1, std::strcspn(at + 1, " "));
}

} // namespace

int ReadCommandLine(int argc, const char* const argv[], ProgramOptions& record, CommandLineSettings& settings)
{
    std::string joined;
    settings.PatchList.clear();
    for (int i = 1; i < argc; ++i) {
        if (const char* at = std::strchr(argv[i], '@')) {
            const std::string name = OptionFileName(at);
            if (!name.empty())
                if (const int result = ReadOptionFile(name, record, settings))
                    return result;
        } else {
            joined += argv[i];
        }
    }
    if (joined.size() > kMaxOptionText) {
        ConsolePrintf("\n### Command line options longer than %zu characters ###", kMaxOptionText);
        return COMMAND_LINE_TOO_LONG;
    }
    if (const int code = ParseOptions(joined, record, settings)) {
        ConsolePrintf("\n### (%d) Wrong parameters on commandline ###", code);
        return code;
    }
    if (!settings.PatchList.empty()) {
        settings.PatchCode = std::move(settings.PatchList);
        settings.PatchList.clear();
        record.PatchCodeCount = uint32_t(settings.PatchCode.size());
        record.PatchCode = settings.PatchCode.data();
    }
    return 0;
}
