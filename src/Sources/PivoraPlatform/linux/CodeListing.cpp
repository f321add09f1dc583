/*
 * Writes, parses and checks the listing that seals a bundle: one line for each file, with its
 * SHA-256 digest, or link, with its target. Sealing and matching go through the same walk, so they
 * agree on what counts as an item, and both leave out the signature directory. Fields are escaped
 * on writing and unescaped on parsing, which lets a blank separate them and a line break end an
 * entry. Entries are kept sorted by path, and parsing insists on that order.
 */
#include "PivoraPlatform/linux/CodeListing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

namespace pivora::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "pivora-code-listing 1";
constexpr const char* kHex = "0123456789ABCDEF";

// Covers control bytes, the blank, DEL and the escape sign itself. Bytes from 0x80 up stay as they
// are, so UTF-8 names remain readable; "a b%" becomes "a%20b%25".
bool escaped(unsigned char byte) {
    return byte <= 0x20 || byte == '%' || byte == 0x7F;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char byte : text) {
        if (escaped(byte)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Refuses a raw byte that `escape` would have encoded, a cut-off escape, and lower-case hex
// digits.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte != '%') {
            if (escaped(byte)) return std::nullopt;
            out += text[i];
            continue;
        }
        // Both digits must exist: in "a%2" the sign is at 1 and 1 + 2 reaches the size 3, so it is
        // refused, while "%20" passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Accepts only plain paths relative to the bundle. "/a", "a//b" and "a/" each yield an empty
// component and fail, and "." or ".." would give one item several names or lead out of the bundle.
bool isSealablePath(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        auto end = path.find('/', start);
        auto component = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const std::string_view signature = kSignatureDirectory;
    // The signature directory and what lies under it cannot be listed; a sibling whose name merely
    // begins the same way can, because the next character must be a slash.
    return !(path.substr(0, signature.size()) == signature &&
             (path.size() == signature.size() || path[signature.size()] == '/'));
}

// Lower case only, as Digester writes it, so that digests can be compared as plain text.
bool isDigest(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "word rest" with exactly one blank after the word.
std::optional<std::string_view> after(std::string_view line, std::string_view word) {
    // The line must be longer than the word, which keeps the index of the blank in range. "team "
    // passes and gives an empty rest.
    if (line.size() <= word.size() || line.substr(0, word.size()) != word ||
        line[word.size()] != ' ')
        return std::nullopt;
    return line.substr(word.size() + 1);
}

std::optional<std::pair<std::string, SealedItem>> parseEntry(std::string_view line) {
    SealedItem item;
    std::optional<std::string_view> rest;
    if ((rest = after(line, "file"))) {
        item.kind = SealedItem::Kind::file;
    } else if ((rest = after(line, "link"))) {
        item.kind = SealedItem::Kind::link;
    } else {
        return std::nullopt;
    }
    // The first blank separates path from value. A further raw blank falls into the value, where
    // `unescape` refuses it.
    auto blank = rest->find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto path = unescape(rest->substr(0, blank));
    auto value = unescape(rest->substr(blank + 1));
    if (!path || !value || !isSealablePath(*path)) return std::nullopt;
    if (item.kind == SealedItem::Kind::file && !isDigest(*value)) return std::nullopt;
    // A link's target cannot be empty or hold a zero byte, so such a value could match no real
    // link.
    if (item.kind == SealedItem::Kind::link &&
        (value->empty() || value->find('\0') != std::string::npos))
        return std::nullopt;
    item.value = std::move(*value);
    return std::pair{std::move(*path), std::move(item)};
}

bool isNestedBundleName(const std::string& name) {
    for (const char* extension : {".app", ".appex", ".bundle", ".framework", ".plugin", ".xpc"}) {
        const std::string_view e = extension;
        // The name must be longer than the extension: "A.app" counts, a bare ".app" does not.
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

// SHA-256 of one regular file, opened without following a link. The buffer stays small enough
// for the processor's cache, so the hash reads back what the copy from the page cache just
// wrote: a quarter-mebibyte buffer made the whole check half as slow again.
class Digester {
  public:
    // The context and buffer serve one file after another. A failed allocation of the context
    // shows up in `digest`, which then returns nothing.
    Digester() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free), buffer_(1 << 16) {}

    std::optional<std::string> digest(const fs::path& file) {
        int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) return std::nullopt;
        // Closes the descriptor on every way out below.
        std::unique_ptr<int, void (*)(int*)> closer(&descriptor, [](int* d) { ::close(*d); });
        struct stat info {};
        // The type is asked of the open descriptor, so it describes the very file that is read,
        // even if the path is replaced meanwhile.
        if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            return std::nullopt;
        for (;;) {
            ssize_t n = ::read(descriptor, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            EVP_DigestUpdate(context_.get(), buffer_.data(), static_cast<std::size_t>(n));
        }
        std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), sum.data(), &length) != 1) return std::nullopt;
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            // Lower-case digits here, unlike kHex in the escapes, because isDigest accepts no
            // others.
            hex += "0123456789abcdef"[sum[i] >> 4];
            hex += "0123456789abcdef"[sum[i] & 0xF];
        }
        return hex;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
    std::vector<char> buffer_;
};

// An item's path inside the bundle. The iterator builds it as the bundle's path, a slash and the
// rest, so the rest is taken as it stands; any other shape is worked out component by component.
std::string relativePath(const fs::path& full, const fs::path& bundle) {
    const std::string& text = full.native();
    const std::string& base = bundle.native();
    // With the bundle /a/B.app, the item /a/B.app/Contents/x gives "Contents/x". The slash test
    // keeps /a/B.appx from passing as something inside.
    if (!base.empty() && base.back() != '/' && text.size() > base.size() + 1 &&
        text[base.size()] == '/' && text.compare(0, base.size(), base) == 0)
        return text.substr(base.size() + 1);
    return full.lexically_relative(bundle).string();
}

// The entry's own type, links not followed: from the directory listing where it tells the type,
// which spares a stat of every item, else from the item itself.
fs::file_type ownType(const fs::directory_entry& entry, std::error_code& error) {
    // Links must be tested first: the other two tests follow them, so a link to a folder would
    // otherwise be taken for a directory.
    if (entry.is_symlink(error)) return fs::file_type::symlink;
    if (error) return fs::file_type::none;
    // Not a link, so following one changes nothing.
    if (entry.is_directory(error)) return fs::file_type::directory;
    if (error) return fs::file_type::none;
    if (entry.is_regular_file(error)) return fs::file_type::regular;
    return error ? fs::file_type::none : fs::file_type::unknown;
}

// Calls `visit` for every file and link of the bundle outside the signature directory, with its
// relative path. False, with `problem` set, for an item that is none of file, link and
// directory, for anything unexpected in the signature directory, or when listing fails; false
// also when `visit` answers false.
bool walkBundle(
    const fs::path& bundle, std::string& problem, std::vector<fs::path>* nested,
    const std::function<bool(const std::string&, SealedItem::Kind, const fs::path&)>& visit) try {
    std::error_code error;
    // Without the option to follow directory links, the iterator reports a link to a folder as one
    // item and does not descend into it.
    fs::recursive_directory_iterator it(bundle, error), end;
    if (error) {
        problem = "cannot list " + bundle.string() + ": " + error.message();
        return false;
    }
    for (; it != end; it.increment(error)) {
        if (error) break;
        const auto& full = it->path();
        const auto relative = relativePath(full, bundle);
        const auto type = ownType(*it, error);
        if (error) break;
        // Only the outermost signature directory matches. That of a nested bundle has a longer
        // relative path and is walked like other content.
        if (relative == kSignatureDirectory) {
            // Its files are checked by the loop below instead, and are never passed to `visit`.
            it.disable_recursion_pending();
            if (type != fs::file_type::directory) {
                problem = "the signature directory is not a directory";
                return false;
            }
            // A failure while advancing this loop throws, and the handler at the function's end
            // turns it into `problem`.
            for (const auto& entry : fs::directory_iterator(full, error)) {
                const auto name = entry.path().filename();
                if ((name != kListingFile && name != kSignatureFile) ||
                    !fs::is_regular_file(entry.symlink_status())) {
                    problem = "unexpected item in the signature directory: " + name.string();
                    return false;
                }
            }
            // If the directory could not be opened, the loop above ran over nothing and the error
            // is noticed here.
            if (error) break;
            continue;
        }
        if (type == fs::file_type::directory) {
            // Nested bundles are reported only from under Contents/. The walk still goes down into
            // them, so their files are visited as part of this bundle too.
            if (nested && relative.rfind("Contents/", 0) == 0 &&
                isNestedBundleName(full.filename().string()))
                nested->push_back(full);
            // Directories have no entry of their own, so an empty one leaves no trace in the
            // listing.
            continue;
        }
        SealedItem::Kind kind;
        if (type == fs::file_type::symlink) {
            kind = SealedItem::Kind::link;
        } else if (type == fs::file_type::regular) {
            kind = SealedItem::Kind::file;
        } else {
            problem = "cannot seal " + relative + ": neither file, link nor directory";
            return false;
        }
        if (!visit(relative, kind, full)) return false;
    }
    // A failed increment turns the iterator into the end one, which can finish the loop as if all
    // had been listed; the error must therefore be checked again here.
    if (error) {
        problem = "cannot list " + bundle.string() + ": " + error.message();
        return false;
    }
    return true;
} catch (const fs::filesystem_error& e) {
    problem = e.what();
    return false;
}

}  // namespace

std::optional<CodeListing> CodeListing::parse(std::string_view text) {
    // With a final line break guaranteed, each search in the loop below finds one, and no partial
    // last line is taken for an entry.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 2 || lines[0] != kHeader) return std::nullopt;
    CodeListing listing;
    auto identifier = after(lines[1], "identifier");
    auto identifierText = identifier ? unescape(*identifier) : std::nullopt;
    if (!identifierText) return std::nullopt;
    listing.identifier = std::move(*identifierText);
    std::size_t next = 2;
    if (next < lines.size()) {
        // The team line may be missing, but if present it must come directly after the identifier;
        // anywhere later parseEntry refuses it.
        if (auto team = after(lines[next], "team")) {
            listing.team = unescape(*team);
            if (!listing.team) return std::nullopt;
            ++next;
        }
    }
    for (; next < lines.size(); ++next) {
        auto entry = parseEntry(lines[next]);
        if (!entry) return std::nullopt;
        // The order is that of the unescaped paths: "a b" precedes "a!b", although its written
        // form "a%20b" would sort after it. Strict order also rules out duplicates and lets each
        // entry go in at the map's end.
        if (!listing.items.empty() && !(listing.items.rbegin()->first < entry->first))
            return std::nullopt;  // out of order, or twice
        listing.items.emplace_hint(listing.items.end(), std::move(*entry));
    }
    return listing;
}

std::string CodeListing::text() const {
    std::string out(kHeader);
    out += "\nidentifier " + escape(identifier) + "\n";
    if (team) out += "team " + escape(*team) + "\n";
    // The map yields paths in ascending order, just what `parse` demands.
    for (const auto& [path, item] : items) {
        out += item.kind == SealedItem::Kind::file ? "file " : "link ";
        out += escape(path) + " " + escape(item.value) + "\n";
    }
    return out;
}

// Gives every file and link with its digest or target, or nothing and a reason in `problem` as
// soon as one cannot be read. `nested` may be null; otherwise it can hold bundles found before a
// failure.
std::optional<std::map<std::string, SealedItem>> sealBundle(const fs::path& bundle,
                                                            std::string& problem,
                                                            std::vector<fs::path>* nested) {
    std::map<std::string, SealedItem> items;
    Digester digester;
    const bool walked =
        walkBundle(bundle, problem, nested,
                   [&](const std::string& path, SealedItem::Kind kind, const fs::path& full) {
                       std::error_code error;
                       SealedItem item{kind, {}};
                       if (kind == SealedItem::Kind::link) {
                           item.value = fs::read_symlink(full, error).string();
                       } else if (auto digest = digester.digest(full)) {
                           item.value = std::move(*digest);
                       } else {
                           error = {errno ? errno : EIO, std::generic_category()};
                       }
                       if (error) {
                           problem = "cannot read " + path + ": " + error.message();
                           return false;
                       }
                       items.emplace(path, std::move(item));
                       return true;
                   });
    if (!walked) return std::nullopt;
    return items;
}

// Stops at the first item that is unlisted, of another kind or different in content. The reason is
// not passed on, and `nested` may then be incomplete.
bool bundleMatches(const fs::path& bundle, const std::map<std::string, SealedItem>& expected,
                   std::vector<fs::path>* nested, FileDigests* digests) {
    Digester digester;
    std::size_t seen = 0;
    std::string problem;
    const bool walked =
        walkBundle(bundle, problem, nested,
                   [&](const std::string& path, SealedItem::Kind kind, const fs::path& full) {
                       auto found = expected.find(path);
                       if (found == expected.end() || found->second.kind != kind) return false;
                       // The walk meets each path once and every one was found in `expected`, so
                       // an equal count at the end proves that no listed item is missing.
                       ++seen;
                       if (kind == SealedItem::Kind::link) {
                           std::error_code error;
                           auto target = fs::read_symlink(full, error);
                           return !error && target.string() == found->second.value;
                       }
                       if (digests) {
                           // A digest already held for this full path is used without reading the
                           // file, which holds good only while the files stay unchanged between
                           // calls sharing `digests`.
                           if (auto known = digests->find(full.native()); known != digests->end())
                               return known->second == found->second.value;
                       }
                       auto digest = digester.digest(full);
                       if (!digest) return false;
                       // Compared before the digest is moved into the map. It is stored even when
                       // it differs, since it still describes the file for later calls.
                       const bool same = *digest == found->second.value;
                       if (digests) digests->emplace(full.native(), std::move(*digest));
                       return same;
                   });
    return walked && seen == expected.size();
}

}  // namespace pivora::platform
