/*
 * Keeps the State record in one file of the state directory, leaving the JSON text to parse_state
 * and render_state. Loading falls back to a default State instead of reporting an error, while
 * saving hands its failure to the caller.
 */
#include "update-library/FileIo.hpp"
#include "update-library/State.hpp"
#include "update-library/Text.hpp"

namespace brivane::update {

namespace {

constexpr const char* kFileName = "state.json";
constexpr const char* kTemporaryName = "state.json.tmp";
constexpr const char* kDamagedName = "state.json.bad";

}  // namespace

State load_state(const std::filesystem::path& dir) {
    const auto file = dir / kFileName;
    auto bytes = read_file(file);
    if (!bytes) return {};
    if (auto state = parse_state(*bytes)) return std::move(*state);
    // Keep the damaged file for a human to look at; a failed rename changes nothing here.
    (void)rename_file(file, dir / kDamagedName);
    return {};
}

Result<void> save_state(const std::filesystem::path& dir, const State& state) {
    if (auto made = make_directories(dir); !made) return made;
    // In the same directory as the target, so the rename need not cross file systems and a failed
    // write touches only this file.
    const auto temporary = dir / kTemporaryName;
    if (auto written = write_file(temporary, render_state(state)); !written) return written;
    return rename_file(temporary, dir / kFileName);
}

Result<std::filesystem::path> record_download(const std::filesystem::path& dir,
                                              const UpdateInfo& info,
                                              const std::filesystem::path& package) {
    // Reading afresh keeps the other members as last saved; a State loaded before this call and
    // saved after it would undo the record.
    State state = load_state(dir);
    // Only the stored path is made valid UTF-8 for the JSON text; the returned one keeps its
    // original bytes.
    state.downloaded = Downloaded{info.version, info.file, info.sha256, info.size,
                                  to_utf8_lossy(package.native())};
    if (auto saved = save_state(dir, state); !saved) return tl::unexpected(saved.error());
    return package;
}

}  // namespace brivane::update
