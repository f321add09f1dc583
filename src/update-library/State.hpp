// What pv-updater remembers between runs, in "state.json" of the state directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update-library/UpdateError.hpp"
#include "update-library/UpdateInfo.hpp"

namespace brivane::update {

struct Downloaded {
    std::string version;
    std::string file;
    std::string sha256;
    std::uint64_t size = 0;
    std::string path;

    bool operator==(const Downloaded&) const = default;
};

// Carried through unchanged; pv-updater never sets it.
struct Previous {
    std::string version;
    std::optional<std::string> backup_dir;
    std::uint64_t at = 0;

    bool operator==(const Previous&) const = default;
};

// Carried through unchanged; pv-updater never sets it.
struct PendingInstall {
    std::string from;
    std::string to;
    std::uint64_t at = 0;

    bool operator==(const PendingInstall&) const = default;
};

struct State {
    std::uint64_t last_check = 0;
    std::uint64_t last_ok = 0;
    std::optional<std::string> etag;
    std::uint64_t last_seq = 0;
    std::optional<std::uint8_t> bucket;
    std::optional<Downloaded> downloaded;
    std::optional<Previous> previous;
    std::optional<PendingInstall> pending_install;
    std::optional<std::string> last_error;
    std::optional<UpdateInfo> available;

    bool operator==(const State&) const = default;
};

// The state stored in `dir`. An unreadable file gives the default state; an unparsable one is
// moved aside to "state.json.bad" first. Never fails.
State load_state(const std::filesystem::path& dir);

// Writes the state to "state.json" through "state.json.tmp" and a rename, creating `dir` when
// needed; UpdateError::Io on failure, leaving the old file.
[[nodiscard]] Result<void> save_state(const std::filesystem::path& dir, const State& state);

// Reloads the state, records `package` as the verified download of `info` and saves it;
// returns `package`, or UpdateError::Io when saving fails.
[[nodiscard]] Result<std::filesystem::path> record_download(const std::filesystem::path& dir,
                                                            const UpdateInfo& info,
                                                            const std::filesystem::path& package);

// The file format, byte for byte: the parsed state, or nothing when the bytes are unparsable.
[[nodiscard]] std::optional<State> parse_state(std::string_view bytes);
std::string render_state(const State& state);

}  // namespace brivane::update
