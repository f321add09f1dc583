// The record of an install in progress, kept as "install-journal.json" in the update state
// directory so the next start can finish or undo a swap that was cut short.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pivora {

struct InstallJournal {
    std::string from;    // version being replaced
    std::string to;      // version being installed
    std::string target;  // absolute path of the installed bundle
    std::string backup;  // absolute path of the backup of the bundle being replaced
    std::string state;   // "swapping" while the target may be incomplete, "done" after

    // Compact JSON with the keys in field order.
    std::string encode() const;
    // Nothing unless `bytes` is a JSON object with all five keys as strings; others are ignored.
    [[nodiscard]] static std::optional<InstallJournal> decode(std::string_view bytes);

    bool operator==(const InstallJournal&) const = default;
};

}  // namespace pivora
