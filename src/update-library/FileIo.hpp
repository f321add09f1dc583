// The update library's file operations. Every failure is UpdateError::Io with the system's
// message, so callers never see errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "update-library/UpdateError.hpp"

namespace brivane::update {

// An open file descriptor, closed when destroyed.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return descriptor_; }
    int release() { return std::exchange(descriptor_, -1); }
    void reset(int descriptor = -1);  // closes the current one, ignoring errors

  private:
    int descriptor_ = -1;
};

// A file opened for sequential reading; closed when destroyed.
class InputFile {
  public:
    // Fails with UpdateError::Io when the file cannot be opened.
    [[nodiscard]] static Result<InputFile> open(const std::filesystem::path& path);

    // Reads at most `size` bytes; 0 at the end. Retries interrupted reads, fails with
    // UpdateError::Io otherwise.
    [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t size);

  private:
    explicit InputFile(int descriptor) : descriptor_(descriptor) {}
    Descriptor descriptor_;
};

// A file opened for writing, from its start or at its end; closed when destroyed.
class OutputFile {
  public:
    enum class Mode { Truncate, Append };

    // Creates the file when missing (0666 before the umask); Truncate empties it first.
    // UpdateError::Io when it cannot be opened.
    [[nodiscard]] static Result<OutputFile> open(const std::filesystem::path& path, Mode mode);

    // Writes all of `bytes`, retrying interrupted writes; UpdateError::Io otherwise.
    [[nodiscard]] Result<void> write(std::string_view bytes);
    // Closes now; UpdateError::Io when the system reports a delayed write error.
    [[nodiscard]] Result<void> close();

  private:
    explicit OutputFile(int descriptor) : descriptor_(descriptor) {}
    Descriptor descriptor_;
};

// The whole content of a file; UpdateError::Io when it cannot be opened or read.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates `path` (permission bits 0666 before the umask) and writes all of `bytes`
// in place; UpdateError::Io on the first failure, leaving whatever was written.
[[nodiscard]] Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to`; UpdateError::Io on failure.
[[nodiscard]] Result<void> rename_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

// Creates `path` and its missing parents (0777 before the umask); an existing directory is
// fine. UpdateError::Io on failure, also when `path` names something other than a directory.
[[nodiscard]] Result<void> make_directories(const std::filesystem::path& path);

// Whether the metadata of `path` can be read; any failure counts as absent.
bool path_exists(const std::filesystem::path& path);

// The size in bytes of what `path` names; nothing when its metadata cannot be read.
[[nodiscard]] std::optional<std::uint64_t> size_of_file(const std::filesystem::path& path);

// Deletes the file `path` (never a directory); UpdateError::Io on failure.
[[nodiscard]] Result<void> remove_file(const std::filesystem::path& path);

}  // namespace brivane::update
