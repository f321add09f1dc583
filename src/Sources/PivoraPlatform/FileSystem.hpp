// File operations the product needs beyond the standard library.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace pivora::platform {

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so readers see either the old or the whole new content. Returns the first error; on
// error `path` is unchanged and the temporary file is gone.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// The modification time of `path` in seconds since 1970, with its fraction; nothing when the
// attributes cannot be read.
std::optional<double> modificationTime(const std::filesystem::path& path);

}  // namespace pivora::platform
