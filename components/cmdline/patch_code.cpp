#include "patch_code.h"

#include "option_scan.h"

namespace {

struct PatchKeyword {
    const char* Text;
    PatchOperation Operation;
    bool HasData;
};

const PatchKeyword kKeywords[] = {
    {"WR16(", WR16, true},
    {"WR32(", WR32, true},
    {"RD16(", RD16, false},
    {"RD32(", RD32, false},
};

// A keyword counts only this close to where the search stands.
constexpr size_t kSearchWindow = 100000;

// "<keyword>%x,%x)" or "<keyword>%x)": true when every number was read.
bool ScanEntry(const char* p, const PatchKeyword& keyword, PatchCodeEntry& entry)
{
    entry = {keyword.Operation, 0, 0};
    return ScanLiteral(p, keyword.Text) && ScanNumber(p, 16, entry.Address)
        && (!keyword.HasData || (ScanLiteral(p, ",") && ScanNumber(p, 16, entry.Data)));
}

} // namespace

std::vector<PatchCodeEntry> FindPatchEntries(const std::string& value)
{
    std::vector<PatchCodeEntry> entries;
    for (size_t from = 0;;) {
        // Each keyword's first occurrence from here counts when it reads whole; the nearest wins.
        size_t nearest = std::string::npos;
        PatchCodeEntry next{};
        for (const PatchKeyword& keyword : kKeywords) {
            const size_t at = value.find(keyword.Text, from);
            PatchCodeEntry entry;
            if (at < nearest && at - from < kSearchWindow && ScanEntry(value.c_str() + at, keyword, entry)) {
                nearest = at;
                next = entry;
            }
        }
        if (nearest == std::string::npos)
            return entries;
        entries.push_back(next);
        from = nearest + 1;
    }
}
