// File operations the product needs beyond the standard library.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pivora::platform {

// The whole file's bytes; an empty file gives an empty text. Nothing on failure, with `error`
// saying why: no_such_file_or_directory when nothing is there, is_a_directory for a directory,
// file_too_large past `limit` bytes, else the system's error of the open or a read. Symbolic
// links are followed. Never throws (but for memory).
[[nodiscard]] std::optional<std::string> readFile(
    const std::filesystem::path& path, std::error_code& error,
    std::size_t limit = std::numeric_limits<std::size_t>::max());
// readFile without the reason.
[[nodiscard]] std::optional<std::string> readFile(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so readers see either the old or the whole new content. Returns the first error; on
// error `path` is unchanged and the temporary file is gone.
[[nodiscard]] std::error_code writeFileAtomically(const std::filesystem::path& path,
                                                  std::string_view bytes);

// The modification time of `path` in seconds since 1970, with its fraction; nothing when the
// attributes cannot be read.
[[nodiscard]] std::optional<double> modificationTime(const std::filesystem::path& path);

// Access checks for the current user; nothing is written. False also when `path` does not exist.
bool isWritableFile(const std::filesystem::path& path);
// True only for an existing regular file (after symbolic links) the current user may execute.
bool isExecutableFile(const std::filesystem::path& path);

// Atomically puts `replacement` at `target`, so `target` always names either the old item or the
// whole new one, then removes the old item, which keeps no copy of its own. Both must lie in the
// same file system; when nothing is at `target` the replacement is simply moved there. Returns
// the error of the swap, in which case neither path has changed; a failure to remove the old
// item afterwards is not an error, since the replacement has happened.
[[nodiscard]] std::error_code replaceItem(const std::filesystem::path& target,
                                          const std::filesystem::path& replacement);

}  // namespace pivora::platform
