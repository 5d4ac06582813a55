#pragma once

#include "session/options.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Options of the form /NAME=value, on the command line and in "@" option files.

// Longest texts read: the joined command-line options and one option-file line; the value of
// /I, /VERIFY and /READ's file name; the name of an option file. Longer ones are refused, never
// cut short.
constexpr size_t kMaxOptionText = 4095;
constexpr size_t kMaxFileNameValue = 1023;
constexpr size_t kMaxOptionFileName = 255;

// What the options set besides the option record: the console's own settings, and the storage
// the record's file names and patch code point into (it lives as long as the record is used).
struct CommandLineSettings {
    uint32_t RtsBootCtrl = 0;   // 0: off; 1: until a key; n >= 2: until a key or n seconds
    uint32_t RtsLevel = 1;      // 1: RTS set while the target powers on, 0: cleared
    bool BusMonitor = false;
    bool AutoNamedLog = false;
    char IntelHexFileName[kMaxFileNameValue + 1] = "";
    char ReadBackBinFileName[kMaxFileNameValue + 1] = "";
    std::vector<PatchCodeEntry> PatchList;   // gathered from every /P, in order
    std::vector<PatchCodeEntry> PatchCode;   // the array the record points at
};

// Error codes of the reading; the parser's own are the options' codes (307, 318, 336 ...).
enum CommandLineError : int {
    OPTION_FILE_NOT_OPENED = 1,
    OPTION_MISSING_EQUALS = 307,
    OPTION_NAME_TOO_LONG = 318,
    OPTION_UNKNOWN = 772,
    OPTION_FILE_WRONG = 807,
    COMMAND_LINE_TOO_LONG = 1001,
};

// Applies every option of one text (upper-cased, blanks removed; file names keep their case).
// 0, or the first failing option's code after its message has been printed.
int ParseOptions(std::string text, ProgramOptions& record, CommandLineSettings& settings);

// Reads the arguments after the program name: option files in the order given, then every plain
// argument joined without separator, so the command line overrides the files. Hands the patch
// entries to the record. 0, or nonzero after the error has been printed.
int ReadCommandLine(int argc, const char* const argv[], ProgramOptions& record, CommandLineSettings& settings);
