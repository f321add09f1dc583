// Streaming SHA-256, of a file or of bytes as they arrive, for checking downloaded packages.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "update-library/UpdateError.hpp"

namespace brivane::update {

// A SHA-256 digest computed piece by piece.
class Sha256 {
  public:
    Sha256();  // throws std::bad_alloc when the digest context cannot be made
    ~Sha256();

    void update(std::string_view bytes);
    // Feeds the whole content of the file at `path` through one 65,536-byte buffer;
    // UpdateError::Io when it cannot be opened or read.
    [[nodiscard]] Result<void> update_from_file(const std::filesystem::path& path);
    // The digest of everything fed so far as 64 lower-case hexadecimal digits; the object
    // starts over afterwards. Never fails.
    std::string finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The SHA-256 of the file's contents as 64 lower-case hexadecimal digits; UpdateError::Io when
// the file cannot be opened or read.
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace brivane::update
