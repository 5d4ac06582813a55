#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::cli {

// One key of an option's "key=value,key=value" list: what it sets in T.
template <typename T>
struct Key {
    const char* name;
    const char* help;   // shown in the usage, after "name="
    // Sets the value; false with a message when the value does not fit.
    bool (*apply)(const std::string& value, T& target, std::string& error);
};

// Applies "key=value,..." to target through the key table; keys may come in any order,
// a key given twice takes its last value.
template <typename T>
bool apply_keys(const std::string& list, const std::vector<Key<T>>& keys, T& target, std::string& error)
{
    size_t at = 0;
    while (at <= list.size()) {
        const size_t end = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "\"" + item + "\" is not key=value";
            return false;
        }
        const std::string name = item.substr(0, eq);
        const auto key = std::find_if(keys.begin(), keys.end(), [&](const Key<T>& k) { return name == k.name; });
        if (key == keys.end()) {
            error = "unknown key \"" + name + "\"";
            return false;
        }
        if (!key->apply(item.substr(eq + 1), target, error))
            return false;
        at = end + 1;
    }
    return true;
}

// The keys' lines of the usage text: "  name=help" each.
template <typename T>
std::string keys_usage(const std::vector<Key<T>>& keys)
{
    std::string text;
    for (const Key<T>& k : keys)
        text += std::string("  ") + k.name + "=" + k.help + "\n";
    return text;
}

// A whole number in the given base (0: decimal, or hexadecimal after "0x") within [low, high].
inline bool read_number(const std::string& text, int base, long low, long high, long& out)
{
    if (text.empty() || text.size() > 10)
        return false;
    size_t used = 0;
    try {
        out = std::stol(text, &used, base);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size() && text[0] != '-' && text[0] != '+' && out >= low && out <= high;
}

} // namespace sim::cli
