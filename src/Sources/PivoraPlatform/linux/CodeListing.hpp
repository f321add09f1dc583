// The sealed listing of a bundle's items, as the code-signing stand-in writes and reads it:
//
//   pivora-code-listing 1
//   identifier <text>
//   team <text>                      (only when the signature has one)
//   file <path> <SHA-256, 64 lower-case hexadecimal digits>
//   link <path> <target>
//
// one line each, ending in a line feed, entries sorted by path bytes with no path twice. Texts
// and paths escape the bytes 0x00-0x20, "%" and 0x7F as "%" and two upper-case hexadecimal
// digits. A path is relative to the bundle, made of non-empty components other than "." and
// "..", and never inside Contents/_CodeSignature.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pivora::platform {

struct SealedItem {
    enum class Kind { file, link };
    Kind kind = Kind::file;
    std::string value;  // a file's digest, a link's target

    bool operator==(const SealedItem&) const = default;
};

struct CodeListing {
    std::string identifier;
    std::optional<std::string> team;
    std::map<std::string, SealedItem> items;  // by path

    // Nothing for anything but a listing exactly as above.
    [[nodiscard]] static std::optional<CodeListing> parse(std::string_view text);
    std::string text() const;
};

// The directory of a bundle's signature, and the two files in it.
inline constexpr const char* kSignatureDirectory = "Contents/_CodeSignature";
inline constexpr const char* kListingFile = "CodeListing";
inline constexpr const char* kSignatureFile = "CodeSignature";

// What a bundle holds now, read as the listing seals it (digests included). Nothing, with
// `problem` set, for an item that cannot be sealed (neither file, link nor directory) or read.
// `nested` receives the nested bundles met inside Contents/ (see CodeSigning.hpp).
[[nodiscard]] std::optional<std::map<std::string, SealedItem>> sealBundle(
    const std::filesystem::path& bundle, std::string& problem,
    std::vector<std::filesystem::path>* nested = nullptr);

// Files' digests by full path, as one check computed them: a nested bundle's files are sealed
// by the bundle around it as well, and each is read once.
using FileDigests = std::unordered_map<std::string, std::string>;

// The same, but a file's digest is computed only when `expected` seals the path as a file, and
// taken from `digests` when it holds the file (what is computed is added to it); false as soon
// as the bundle differs from `expected`.
bool bundleMatches(const std::filesystem::path& bundle,
                   const std::map<std::string, SealedItem>& expected,
                   std::vector<std::filesystem::path>* nested, FileDigests* digests = nullptr);

}  // namespace pivora::platform
