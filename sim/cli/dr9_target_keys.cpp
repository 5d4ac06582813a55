// The simulators' command-line description of a DR9 target.
#include "sim/cli/dr9_target_keys.h"

#include "sim/cli/key_list.h"

#include "radio/primitives.h"

#include <string_view>

namespace sim::cli {

namespace {

// The next piece of text up to the separator, which is dropped.
std::string_view Take(std::string_view& text, char separator)
{
    // Without a separator the whole text is the piece and nothing remains. That case needs its own
    // test, as npos + 1 wraps to 0 and would leave the text unconsumed. For example, cfm0:X:3
    // gives cfm0 and leaves X:3.
    const size_t at = text.find(separator);
    const std::string_view piece = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    return piece;
}

// Steps through every second code from READ_MEM8_REQ on and compares names, so the name must match
// exactly, case included. LAST_PRIMITIVE itself is not tried.
std::optional<uint8_t> RequestNamed(std::string_view name)
{
    for (uint8_t code = radio::READ_MEM8_REQ; code < radio::LAST_PRIMITIVE; code += 2)
        if (radio::primitive_name(code) == name)
            return code;
    return std::nullopt;
}

// Returns false for an unknown kind and leaves the setup untouched then. When the key is given
// twice, the later kind replaces the earlier one.
bool SetMemory(Dr9TargetSetup& setup, std::string_view kind)
{
    using Query = CfiChip::Query;
    if (kind == "internal") {
        setup.memory = Dr9Memory::InternalFlash;
    } else if (kind == "ram") {
        setup.memory = Dr9Memory::Ram;
    } else if (kind == "loader") {
        setup.memory = Dr9Memory::LoaderFlash;
    } else if (kind == "cfi" || kind == "cfi-nonuniform" || kind == "cfi-query-alone" || kind == "no-cfi") {
        setup.memory = Dr9Memory::CfiFlash;
        setup.cfi = CfiChip{};   // nothing of a kind given before
        if (kind == "cfi-nonuniform")
            setup.cfi.regions = {{8, 0x2000}, {15, 0x10000}, {8, 0x2000}};
        // Both cfi and cfi-nonuniform get the full query; the other two names restrict it or
        // remove it.
        setup.cfi.query = kind == "cfi-query-alone" ? Query::AloneOnly : kind == "no-cfi" ? Query::None : Query::Full;
    } else {
        return false;
    }
    return true;
}

// The mail faults by the names the description gives them.
const std::pair<std::string_view, MailFault::Kind> kMailFaultKinds[] = {
    {"silence", MailFault::Kind::Silence}, {"damaged-frame", MailFault::Kind::DamagedFrame},
    {"cfm0", MailFault::Kind::FailedCfm}, {"lost-word", MailFault::Kind::LostWord},
    {"cable-pulled", MailFault::Kind::CablePulled},
};

// Returns false without a message; the table's lambda adds one through Refuse. Each accepted mail
// fault is appended, so a repeated fault key adds to the earlier ones.
bool AddFault(Dr9TargetSetup& setup, const std::string& value)
{
    using Kind = MailFault::Kind;
    if (value == "stuck-busy") {
        setup.stuck_busy = true;
        return true;
    }
    // A short name for silence on this one request, from the first one on and for every later one.
    if (value == "no-proprietary-data") {
        setup.mail_faults.push_back({radio::READ_PROPRIETARY_DATA_REQ, Kind::Silence, 1, Fault::kAlways});
        return true;
    }
    std::string_view text = value;
    // The two Take calls must stay in this order, as each removes its piece from text. What is
    // left afterwards is the count, or nothing.
    const std::string_view kind_name = Take(text, ':');
    const std::optional<uint8_t> primitive = RequestNamed(Take(text, ':'));
    long nth = 1;
    // An absent or empty count leaves nth at 1. The upper limit lets the value fit the int it is
    // converted to below.
    if (!text.empty() && !read_number(std::string(text), 10, 1, 0x7FFFFFFF, nth))
        return false;
    for (const auto& [name, kind] : kMailFaultKinds) {
        // An unknown request name skips every row here and so ends in the false below, just like
        // an unknown kind.
        if (name != kind_name || !primitive)
            continue;
        // Every try of a request that is sent again, so that the fault ends the request.
        const int times = kind == Kind::LostWord || kind == Kind::CablePulled ? 1 : Fault::kAlways;
        setup.mail_faults.push_back({*primitive, kind, int(nth), times});
        return true;
    }
    return false;
}

// The first fault that would change nothing the target does, as the description names it; empty
// when every one acts. Only the RB17480's internal flash has busy bits that can stick.
std::string InertFault(const Dr9TargetSetup& setup)
{
    if (setup.stuck_busy && dr9_memory_kind(setup) != Dr9Memory::InternalFlash)
        return "stuck-busy";
    for (const MailFault& fault : setup.mail_faults) {
        if (dr9_fault_acts(setup, fault))
            continue;
        // Turns the kind back into its name, without the count. Each stored kind comes from this
        // table or is Silence, which the table has too, so a name is found. An inert
        // no-proprietary-data is thus reported in its silence:<REQUEST> form.
        for (const auto& [name, kind] : kMailFaultKinds)
            if (kind == fault.kind)
                return std::string(name) + ":" + std::string(radio::primitive_name(fault.primitive));
    }
    return "";
}

// The setup, and whether target= came.
struct Dr9TargetKeys {
    Dr9TargetSetup setup;
    bool have_target = false;
};

// Returns false every time, so a key's function can end in "|| Refuse(...)" and set the message
// just when the value was refused.
bool Refuse(const char* key, const std::string& value, std::string& error)
{
    error = "bad DR9 target setting \"" + std::string(key) + "=" + value + "\"";
    return false;
}

const std::vector<Key<Dr9TargetKeys>> kDr9TargetKeys = {
    {"target", "4|5|6|9|11|12|13",
     [](const std::string& v, Dr9TargetKeys& t, std::string& e) {
         long n = 0;
         // An address of 0 from dr9_identity marks a number that is no simulated target. The range
         // keeps the conversion to 32 bits free of loss.
         if (!read_number(v, 10, 0, 0xFFFFFFFFL, n) || dr9_identity(uint32_t(n)).address == 0)
             return Refuse("target", v, e);
         t.setup.target = uint32_t(n);
         t.have_target = true;
         return true;
     }},
    {"clock", "0|1|2|3|4  (10.368, 20.736, 24, 12 or 26 MHz, as DR9's /F gives them; default: 0)",
     [](const std::string& v, Dr9TargetKeys& t, std::string& e) {
         long n = 0;
         if (!read_number(v, 10, 0, 4, n))
             return Refuse("clock", v, e);
         t.setup.clock = int(n);
         return true;
     }},
    {"memory", "internal|cfi|cfi-nonuniform|cfi-query-alone|no-cfi|ram|loader  (default: the target's own)",
     [](const std::string& v, Dr9TargetKeys& t, std::string& e) {
         return SetMemory(t.setup, v) || Refuse("memory", v, e);
     }},
    {"fault", "stuck-busy|no-proprietary-data|<kind>:<REQUEST>[:<n>]  (kind: silence, damaged-frame,\n"
              "        cfm0, lost-word or cable-pulled, on the n-th request of that primitive; may repeat)",
     [](const std::string& v, Dr9TargetKeys& t, std::string& e) { return AddFault(t.setup, v) || Refuse("fault", v, e); }},
    {"pace", "on|off  (bytes cross at the line's speed both ways, or as fast as the pty takes them;\n"
             "        by default the target's own bytes only)",
     [](const std::string& v, Dr9TargetKeys& t, std::string& e) {
         // Both directions at the line rate, or neither.
         if (v != "on" && v != "off")
             return Refuse("pace", v, e);
         // One comparison sets both directions. When the key is left out, neither field is touched
         // and the setup's own defaults stay.
         t.setup.pace = t.setup.pace_received = v == "on";
         return true;
     }},
};

} // namespace

std::optional<Dr9TargetSetup> parse_dr9_target(const std::string& text, std::string& error)
{
    Dr9TargetKeys keys;
    if (!apply_keys(text, kDr9TargetKeys, keys, error))
        return std::nullopt;
    // The checks from here on wait until all keys have been applied, because keys may come in any
    // order and memory= or fault= may stand before target=.
    if (!keys.have_target) {
        error = "a DR9 target needs target=<n> (4, 5, 6, 9, 11, 12 or 13)";
        return std::nullopt;
    }
    const Dr9TargetSetup& setup = keys.setup;
    const Dr9Memory kind = dr9_memory_kind(setup);
    const bool parallel = setup.target == 5 || setup.target == 9;
    // Internal flash belongs to target 4, CFI flash and RAM to targets 5 and 9, and the loader's
    // flash to the remaining ones: 6, 11, 12 and 13.
    const bool fits = kind == Dr9Memory::InternalFlash ? setup.target == 4
        : kind == Dr9Memory::CfiFlash || kind == Dr9Memory::Ram ? parallel
        : setup.target != 4 && !parallel;
    if (!fits) {
        error = "target " + std::to_string(setup.target) + " has no memory of that kind";
        return std::nullopt;
    }
    // Comes after the memory check, since whether a fault acts depends on the target and its
    // memory together.
    const std::string inert = InertFault(setup);
    if (!inert.empty()) {
        error = "fault=" + inert + " does nothing on target " + std::to_string(setup.target) + " with its memory";
        return std::nullopt;
    }
    return setup;
}

std::string dr9_target_keys_usage()
{
    return keys_usage(kDr9TargetKeys);
}

} // namespace sim::cli
