#pragma once

#include <algorithm>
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

} // namespace sim::cli
