// The simulators' command-line description of a DR9 target.
#include "sim/radio/dr9_target.h"

#include "radio/primitives.h"

#include <charconv>

namespace sim {

namespace {

// Accepts plain decimal digits that fill the whole text. An empty text, a sign, a value above 32
// bits or anything left over gives no number: "0x10" stops after the 0 and is refused.
std::optional<uint32_t> Number(std::string_view text)
{
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The next piece of text up to the separator, which is dropped.
std::string_view Take(std::string_view& text, char separator)
{
    // Without a separator the whole rest is the piece and text becomes empty, which is what ends
    // the loop in parse_dr9_target. A separator at the very end leaves nothing behind it, so a
    // trailing comma does no harm.
    const size_t at = text.find(separator);
    const std::string_view piece = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    return piece;
}

// Compares names at every second code from READ_MEM8_REQ on, so the name of a primitive between
// two of these codes is not found.
std::optional<uint8_t> RequestNamed(std::string_view name)
{
    for (uint8_t code = radio::READ_MEM8_REQ; code < radio::LAST_PRIMITIVE; code += 2)
        if (radio::primitive_name(code) == name)
            return code;
    return std::nullopt;
}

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
        if (kind == "cfi-nonuniform")
            setup.cfi.regions = {{8, 0x2000}, {15, 0x10000}, {8, 0x2000}};
        // Each CFI word sets the query mode afresh, so plain "cfi" and "cfi-nonuniform" both mean
        // a full query.
        setup.cfi.query = kind == "cfi-query-alone" ? Query::AloneOnly : kind == "no-cfi" ? Query::None : Query::Full;
    } else {
        return false;
    }
    return true;
}

// Takes "stuck-busy", "no-proprietary-data" or kind:request[:n], where n counts from 1 and
// defaults to 1. For example, "cfm0:" with a request name and ":2" makes the second such request
// the first to fail.
bool AddFault(Dr9TargetSetup& setup, std::string_view text)
{
    using Kind = MailFault::Kind;
    // Accepted with any memory, but make_dr9_memory applies it to the internal flash alone.
    if (text == "stuck-busy") {
        setup.stuck_busy = true;
        return true;
    }
    if (text == "no-proprietary-data") {
        setup.mail_faults.push_back({radio::READ_PROPRIETARY_DATA_REQ, Kind::Silence, 1, Fault::kAlways});
        return true;
    }
    const std::string_view kind_name = Take(text, ':');
    const std::optional<uint8_t> primitive = RequestNamed(Take(text, ':'));
    const std::optional<uint32_t> nth = text.empty() ? std::optional<uint32_t>(1) : Number(text);
    static const std::pair<std::string_view, Kind> kKinds[] = {
        {"silence", Kind::Silence}, {"damaged-frame", Kind::DamagedFrame}, {"cfm0", Kind::FailedCfm},
        {"lost-word", Kind::LostWord}, {"cable-pulled", Kind::CablePulled},
    };
    // An unknown kind or request, a malformed count and a count of 0 all end at the false below,
    // so nothing is added for them.
    for (const auto& [name, kind] : kKinds) {
        if (name != kind_name || !primitive || !nth || *nth == 0)
            continue;
        // Every try of a request that is sent again, so that the fault ends the request.
        const int times = kind == Kind::LostWord || kind == Kind::CablePulled ? 1 : Fault::kAlways;
        setup.mail_faults.push_back({*primitive, kind, int(*nth), times});
        return true;
    }
    return false;
}

} // namespace

// Reads comma-separated key=value settings such as "target=5,memory=ram,pace=off". The first bad
// setting stops the parse and fills error, which is left as it was on success. An unknown key or
// an empty setting between two commas counts as bad, because ok starts out false.
std::optional<Dr9TargetSetup> parse_dr9_target(std::string_view text, std::string& error)
{
    Dr9TargetSetup setup;
    bool have_target = false;
    while (!text.empty()) {
        std::string_view value = Take(text, ',');
        const std::string_view key = Take(value, '=');
        bool ok = false;
        if (key == "target") {
            const auto n = Number(value);
            ok = n && dr9_identity(*n).address != 0;
            have_target = ok;
            if (ok)
                setup.target = *n;
        } else if (key == "clock") {
            const auto n = Number(value);
            ok = n && *n <= 4;
            if (ok)
                setup.clock = int(*n);
        } else if (key == "memory") {
            ok = SetMemory(setup, value);
        } else if (key == "fault") {
            ok = AddFault(setup, value);
        } else if (key == "pace") {
            // Both directions at the line rate, or neither.
            ok = value == "on" || value == "off";
            setup.pace = setup.pace_received = value == "on";
        }
        if (!ok) {
            error = "bad DR9 target setting \"" + std::string(key) + "=" + std::string(value) + "\"";
            return std::nullopt;
        }
    }
    // Without this check the default target 12 of Dr9TargetSetup would be taken silently.
    if (!have_target) {
        error = "a DR9 target needs target=<n> (4, 5, 6, 9, 11, 12 or 13)";
        return std::nullopt;
    }
    // Checked after the loop because memory may come before target in the text. A target's own
    // kind passes, so what fails is a memory named outright, such as ram on target 4 or cfi on
    // target 13.
    const Dr9Memory kind = dr9_memory_kind(setup);
    const bool parallel = setup.target == 5 || setup.target == 9;
    const bool fits = kind == Dr9Memory::InternalFlash ? setup.target == 4
        : kind == Dr9Memory::CfiFlash || kind == Dr9Memory::Ram ? parallel
        : setup.target != 4 && !parallel;
    if (!fits) {
        error = "target " + std::to_string(setup.target) + " has no memory of that kind";
        return std::nullopt;
    }
    return setup;
}

} // namespace sim
