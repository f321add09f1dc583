// The update library's file operations. Every failure is UpdateError::Io with the system's
// message, so callers never see errno.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "update-library/UpdateError.hpp"

namespace brivane::update {

// A file opened for sequential reading; closed when destroyed.
class InputFile {
  public:
    // Fails with UpdateError::Io when the file cannot be opened.
    static Result<InputFile> open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Reads at most `size` bytes; 0 at the end. Retries interrupted reads, fails with
    // UpdateError::Io otherwise.
    Result<std::size_t> read(char* buffer, std::size_t size);

  private:
    explicit InputFile(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

// The whole content of a file; UpdateError::Io when it cannot be opened or read.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates `path` (permission bits 0666 before the umask) and writes all of `bytes`
// in place; UpdateError::Io on the first failure, leaving whatever was written.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to`; UpdateError::Io on failure.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `path` and its missing parents (0777 before the umask); an existing directory is
// fine. UpdateError::Io on failure, also when `path` names something other than a directory.
Result<void> make_directories(const std::filesystem::path& path);

// Whether the metadata of `path` can be read; any failure counts as absent.
bool path_exists(const std::filesystem::path& path);

}  // namespace brivane::update
