/*
 * Turns the command line into a SimConfig and builds the usage text from the same tables. Each
 * option's function checks its value and stores it; --headset and --dr9-target pass their key
 * lists on to key tables, which fill one setup at a time. A setup joins the configuration only
 * after its whole list has been accepted. A refusal returns false with a message in error, and the
 * first one ends the parse. Since the usage text walks these tables too, a new row is both
 * accepted and listed.
 */
#include "sim/cli/options.h"

#include "sim/cli/dr9_target_keys.h"
#include "sim/cli/key_list.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace sim::cli {

namespace {

using Answer = HeadsetPeer::Answer;

// The answers --headset answer= names.
struct AnswerMode {
    const char* name;
    Answer answer;
    // Copied into the rule's size; of the rows below, just short and long set it.
    size_t size;
    // The mode's own delay, which a fault's +<ms> replaces.
    int delay_ms;
};
const AnswerMode kAnswerModes[] = {
    {"normal", Answer::Normal, 0, 0},
    {"silent", Answer::Silent, 0, 0},
    {"bad-check", Answer::BadCheck, 0, 0},
    {"short", Answer::Short, 20, 0},        // the device type and a piece of the MCU version
    {"long", Answer::Long, 1000, 0},        // longer than a prober's read takes
    {"two-frames", Answer::TwoFrames, 0, 0},
    {"late", Answer::Normal, 0, 700},       // after the prober's 500 ms time-out
    {"damaged", Answer::Damaged, 0, 0},
    {"pull-cable", Answer::PullCable, 0, 0},
    {"other-command", Answer::OtherCommand, 0, 0},
    {"lose-byte", Answer::LoseByte, 0, 0},   // of the request
};

// Returns a pointer into the constant table, or null for an unknown name, which both callers turn
// into a message.
const AnswerMode* answer_mode(const std::string& name)
{
    for (const AnswerMode& mode : kAnswerModes)
        if (name == mode.name)
            return &mode;
    return nullptr;
}

// Copies what the mode decides and leaves the command and the occurrence at the rule's defaults.
// set_answer uses it that way, while add_fault narrows it afterwards.
HeadsetPeer::AnswerRule rule_of(const AnswerMode& mode)
{
    HeadsetPeer::AnswerRule rule;
    rule.answer = mode.answer;
    rule.size = mode.size;
    rule.delay_ms = mode.delay_ms;
    return rule;
}

bool set_text(const std::string& value, std::string& field, std::string& error)
{
    // Counts bytes, not characters, and accepts a text of exactly INFO_FIELD bytes. The message
    // spells the limit out as a number, so it must follow any change of that constant.
    if (value.size() > HeadsetPeer::INFO_FIELD) {
        error = "\"" + value + "\" is longer than 16 bytes";
        return false;
    }
    field = value;
    return true;
}

// Another way to set the device type: role and type write the same field, so the later of the two
// keys in the list wins.
bool set_role(const std::string& value, HeadsetSetup& h, std::string& error)
{
    const std::pair<const char*, const char*> roles[] = {
        {"master", "k3916-BS"}, {"slave", "k3916-PU"}, {"none", "k3916-XX"}};
    for (const auto& role : roles) {
        if (value == role.first) {
            h.type = role.second;
            return true;
        }
    }
    error = "role must be master, slave or none";
    return false;
}

bool set_answer(const std::string& value, HeadsetSetup& h, std::string& error)
{
    const AnswerMode* mode = answer_mode(value);
    if (!mode) {
        error = "unknown answer \"" + value + "\"";
        return false;
    }
    // Replaces the list, so a repeated answer key leaves one rule, the last. Faults are kept in a
    // list of their own and are not lost, whatever the order of the keys.
    h.rules.assign(1, rule_of(*mode));
    return true;
}

// <mode>@<command in hex>[#<occurrence>][+<delay ms>]
bool add_fault(const std::string& value, HeadsetSetup& h, std::string& error)
{
    // Set ahead of the checks so that each plain return false below already carries the general
    // message. Success has to clear it again at the end.
    error = "fault must be <mode>@<command in hex>[#<occurrence>][+<delay ms>]";
    const size_t at = value.find('@');
    const size_t hash = value.find('#');
    const size_t plus = value.find('+');
    // A missing mark is npos, the largest size_t, so the minimum picks the first mark present, or
    // npos when the command runs to the end of the text.
    const size_t cmd_end = std::min(hash, plus);
    // Refuses a value without @, one with # or + before the @, and one with + before #. The length
    // calculations below rely on this order.
    if (at == std::string::npos || cmd_end < at || (hash != std::string::npos && plus < hash))
        return false;
    const AnswerMode* mode = answer_mode(value.substr(0, at));
    if (!mode) {
        error = "unknown answer \"" + value.substr(0, at) + "\"";
        return false;
    }
    HeadsetPeer::AnswerRule rule = rule_of(*mode);
    long number = 0;
    // For late@A4#2+50 the marks are at 4, 7 and 9, so this takes two characters from position 5
    // and reads A4 as 164. Without # and + the length is huge, and substr cuts it at the end of
    // the text.
    if (!read_number(value.substr(at + 1, cmd_end - at - 1), 16, 0, 0xFF, number))
        return false;
    rule.cmd = int(number);
    if (hash != std::string::npos) {
        // Takes what stands between # and +, here the 2, or everything up to the end when there is
        // no +.
        if (!read_number(value.substr(hash + 1, plus - hash - 1), 10, 1, 1000000, number))
            return false;
        rule.occurrence = int(number);
    }
    if (plus != std::string::npos) {
        if (!read_number(value.substr(plus + 1), 10, 0, 3600000, number))
            return false;
        // Replaces the delay that came with the mode: late@A4 waits 700 ms, late@A4+50 waits 50
        // ms.
        rule.delay_ms = int(number);
    }
    h.faults.push_back(rule);
    error.clear();
    return true;
}

// keep:<ms> or drop:<ms>
bool set_restart(const std::string& value, HeadsetSetup& h, std::string& error)
{
    const size_t colon = value.find(':');
    const std::string how = value.substr(0, colon);
    long ms = 0;
    // The colon is tested first because npos + 1 is 0, which would hand the whole value to
    // read_number. The delay may be from 0 to 3600000 ms, one hour.
    if (colon == std::string::npos || (how != "keep" && how != "drop") ||
        !read_number(value.substr(colon + 1), 10, 0, 3600000, ms)) {
        error = "restart must be keep:<ms> or drop:<ms>";
        return false;
    }
    h.restart = {how == "drop", int(ms)};
    return true;
}

// Checks just that a name is there; a missing or unreadable file is not noticed while parsing.
bool set_file(const std::string& value, std::string& field, std::string& error)
{
    if (value.empty()) {
        error = "a file name is missing";
        return false;
    }
    field = value;
    return true;
}

// A 32-bit address or size, decimal or hexadecimal after "0x"; at least low.
bool set_number(const std::string& value, long low, uint32_t& field, std::string& error)
{
    long number = 0;
    // The base 0 lets the text's prefix decide, so 4096 and 0x1000 give the same number. The upper
    // limit makes the conversion to 32 bits lossless.
    if (!read_number(value, 0, low, 0xFFFFFFFFL, number)) {
        error = "\"" + value + "\" is no number from " + std::to_string(low) + " to 0xFFFFFFFF";
        return false;
    }
    field = uint32_t(number);
    return true;
}

// An address or a size in whole sectors of the radio flash, which counts its sectors from its base
// and so erases whole real sectors only from a base on a sector boundary.
bool set_sectors(const std::string& value, const char* key, long low, uint32_t& field, std::string& error)
{
    if (!set_number(value, low, field, error))
        return false;
    // The field already holds the number when this test refuses it. That does no harm, as the
    // refusal makes --headset drop the whole setup. With sectors of 4096 bytes, 0x2000 passes and
    // 0x1800 is refused.
    if (field % HeadsetPeer::kRadioSectorSize == 0)
        return true;
    error = std::string(key) + " must be a multiple of " + std::to_string(HeadsetPeer::kRadioSectorSize) +
            ", the flash's sector size";
    return false;
}

bool set_pace(const std::string& value, HeadsetSetup& h, std::string& error)
{
    if (value != "on" && value != "off") {
        error = "pace must be on or off";
        return false;
    }
    h.paced = value == "on";
    return true;
}

// The functions are plain pointers, so the lambdas capture nothing. They adapt helpers that take a
// single field, while set_role and its like already have the right signature. A new key needs just
// a row here to be parsed and shown in the usage text.
const std::vector<Key<HeadsetSetup>> kHeadsetKeys = {
    {"type", "<device type text>",
     [](const std::string& v, HeadsetSetup& h, std::string& e) { return set_text(v, h.type, e); }},
    {"mcu", "<MCU version>", [](const std::string& v, HeadsetSetup& h, std::string& e) { return set_text(v, h.mcu, e); }},
    {"hw", "<hardware version>",
     [](const std::string& v, HeadsetSetup& h, std::string& e) { return set_text(v, h.hw, e); }},
    {"zyv", "<radio-module version>",
     [](const std::string& v, HeadsetSetup& h, std::string& e) { return set_text(v, h.zyv, e); }},
    {"role", "master|slave|none  (the type k3916-BS, k3916-PU or k3916-XX)", &set_role},
    {"answer", "<mode>  (how the headset answers)", &set_answer},
    {"pace", "on|off  (bytes cross at the line's speed)", &set_pace},
    {"fault", "<mode>@<cmd>[#<n>][+<ms>]  (that answer to the n-th frame of the command, in hex,\n"
              "      ms later; each fault adds one)", &add_fault},
    {"restart", "keep:<ms>|drop:<ms>  (the MCU restarts between application and boot loader: the\n"
                "      line stays, deaf meanwhile, or drops and comes back at the same path)", &set_restart},
    {"new-mcu", "<MCU version>  (reported once an upgrade is complete)",
     [](const std::string& v, HeadsetSetup& h, std::string& e) { return set_text(v, h.new_mcu, e); }},
    {"image", "<file>  (receives each complete MCU image at 0xA4)",
     [](const std::string& v, HeadsetSetup& h, std::string& e) { return set_file(v, h.image, e); }},
    {"pre-loader", "<file>  (an image the radio module runs as its pre-loader)",
     [](const std::string& v, HeadsetSetup& h, std::string& e) { return set_file(v, h.pre_loader, e); }},
    {"flash-loader", "<file>  (an image the radio module runs as its flash loader)",
     [](const std::string& v, HeadsetSetup& h, std::string& e) { return set_file(v, h.flash_loader, e); }},
    {"flash-base", "<address>  (where the radio module's flash begins, on a sector boundary)",
     [](const std::string& v, HeadsetSetup& h, std::string& e) {
         return set_sectors(v, "flash-base", 0, h.flash_base, e);
     }},
    {"flash-size", "<bytes>  (the radio module's flash, in 4096-byte sectors)",
     [](const std::string& v, HeadsetSetup& h, std::string& e) {
         // The lower limit of one sector rules out a flash of size 0, whereas a base of 0 is
         // allowed above.
         return set_sectors(v, "flash-size", HeadsetPeer::kRadioSectorSize, h.flash_size, e);
     }},
};

// The keys left out, as a headset setup starts.
std::string headset_defaults()
{
    // Reads the values from a freshly made setup, so the text follows when those defaults change.
    // The last line and answer=normal are fixed text and have to be kept in step by hand.
    const HeadsetSetup h;
    // The longest text, with both numbers at eight hexadecimal digits, has 43 characters and its
    // closing zero.
    char flash[64];
    std::snprintf(flash, sizeof flash, "flash-base=0x%X flash-size=0x%X", unsigned(h.flash_base), unsigned(h.flash_size));
    return "keys left out: type=" + h.type + " mcu=" + h.mcu + " hw=" + h.hw + " zyv=" + h.zyv
        + " answer=normal pace=" + (h.paced ? "on" : "off") + "\n  restart=" + (h.restart.drop_line ? "drop:" : "keep:")
        + std::to_string(h.restart.ms) + " " + flash
        + ";\n  no fault, no new-mcu (the MCU version stays), no image, no loaders\n";
}

// One command-line option. Each takes the argument after it, unless value is empty.
struct Option {
    const char* name;
    // Also the placeholder shown in the usage text and in the message about a missing argument.
    const char* value;
    const char* help;
    bool (*apply)(const std::string& value, SimConfig& config, std::string& error);
};

const std::vector<Option> kOptions = {
    {"--headset", "key=value,...", "serves a headset on a pty of its own",
     [](const std::string& v, SimConfig& c, std::string& e) {
         // Each --headset starts from the defaults; nothing carries over from an earlier one.
         HeadsetSetup h;
         if (!apply_keys(v, kHeadsetKeys, h, e)) {
             // Puts the option's name before the key's message, since the key functions do not
             // know which option they serve.
             e = "--headset: " + e;
             return false;
         }
         // Addresses are 32 bits: no request reaches a flash's bytes beyond them.
         if (uint64_t(h.flash_base) + h.flash_size > uint64_t{1} << 32) {
             e = "--headset: the flash runs past the end of the 32-bit address space";
             return false;
         }
         c.headsets.push_back(h);
         return true;
     }},
    {"--dr9-target", "target=<n>[,clock=<code>][,memory=<kind>][,fault=<fault>][,pace=on|off]",
     "serves a DR9 target on a pty of its own",
     [](const std::string& v, SimConfig& c, std::string& e) {
         const std::optional<Dr9TargetSetup> target = parse_dr9_target(v, e);
         if (!target) {
             e = "--dr9-target: " + e;
             return false;
         }
         c.dr9_targets.push_back(*target);
         return true;
     }},
    {"--images", "<folder>", "writes the stand-in target images DR9 reads there (DR9_TARGET_DIR)",
     [](const std::string& v, SimConfig& c, std::string&) {
         // Takes any text. An empty one has the same effect as leaving the option out, because
         // main writes the images only when the name is not empty.
         c.images = v;
         return true;
     }},
    {"--expect-spihex", "FILE",
     "at the end, exits with 0 only when every headset's radio flash holds the file's data",
     [](const std::string& v, SimConfig& c, std::string& e) { return set_file(v, c.expect_spihex, e); }},
    {"--help", "", "shows this text",
     [](const std::string&, SimConfig& c, std::string&) {
         // Does not stop the parse, so an error in a later option still wins over the help text.
         c.help = true;
         return true;
     }},
};

} // namespace

bool parse_command_line(int argc, const char* const* argv, SimConfig& config, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto option = std::find_if(kOptions.begin(), kOptions.end(),
                                         [&](const Option& o) { return arg == o.name; });
        if (option == kOptions.end()) {
            error = "unknown option \"" + arg + "\"";
            return false;
        }
        std::string value;
        if (*option->value) {
            // Steps on to the value and tests for the end in one go. The next argument is taken as
            // it stands, even when it looks like an option.
            if (++i == argc) {
                error = arg + " needs " + option->value;
                return false;
            }
            value = argv[i];
        }
        // Options act in the order given, and a refusal leaves in config what the earlier ones
        // stored. The caller should therefore not use config after false.
        if (!option->apply(value, config, error))
            return false;
    }
    // Tested after the loop because the options may come in any order; --help alone is accepted
    // with nothing to serve.
    if (config.headsets.empty() && config.dr9_targets.empty() && !config.help) {
        error = "nothing to serve";
        return false;
    }
    return true;
}

std::string usage()
{
    // The time is shown in whole seconds: the division drops any remainder, so 2500 ms would read
    // as 2 s.
    std::string text = "usage: k3916-sim OPTION...\n"
                       "Serves simulated peers on pseudo-terminals, prints each one's path and then a\n"
                       "K3916_EXTRA_PORTS= line; runs until SIGINT or SIGTERM. SIGUSR1 unplugs\n"
                       "every headset: its path is gone for "
                       + std::to_string(kUnpluggedMs / 1000) + " s, then back with the headset behind it.\n\n";
    for (const Option& o : kOptions)
        text += std::string("  ") + o.name + (*o.value ? std::string(" ") + o.value : "") + "\n      " + o.help + "\n";
    text += "\n--headset keys:\n" + keys_usage(kHeadsetKeys) + headset_defaults();
    text += "answer modes:";
    // These names serve both the answer key and the mode part of a fault, as both look them up in
    // this table.
    for (const AnswerMode& m : kAnswerModes)
        text += std::string(" ") + m.name;
    text += "\n\n--dr9-target keys:\n" + dr9_target_keys_usage();
    return text;
}

} // namespace sim::cli
