#include "main/Download.hpp"

#include <cstdint>
#include <vector>

#include "update-library/Fetch.hpp"
#include "update-library/FileIo.hpp"
#include "update-library/Manifest.hpp"
#include "update-library/Sha256File.hpp"
#include "update-library/State.hpp"

namespace brivane::update {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTransferBuffer = 65'536;
constexpr int kRestartLimit = 2;  // after a 416, per run

std::string unreachable_text(const UpdateError& error) {
    const auto* unreachable = error.get_if<UpdateError::Unreachable>();
    return unreachable ? unreachable->text : error.display();
}

// A complete package from an earlier run is used as it is; a wrong one is removed.
bool reuse_complete(const fs::path& package, const UpdateInfo& offer) {
    const auto size = size_of_file(package);
    if (!size) return false;
    if (*size == offer.size) {
        auto digest = sha256_file(package);
        if (digest && *digest == offer.sha256) return true;
    }
    (void)remove_file(package);
    return false;
}

// Copies one response body into `part`, counting from `written`, and never lets the partial
// file grow past the offered size. `digest` takes every byte written, so that it ends as the
// digest of the partial file without reading it again.
Result<void> copy_body(ResponseBody& body, OutputFile& part, std::uint64_t written, Sha256& digest,
                       const fs::path& part_path, const UpdateInfo& offer) {
    std::vector<char> buffer(kTransferBuffer);
    for (;;) {
        auto n = body.read(buffer.data(), buffer.size());
        if (!n) {
            (void)part.close();
            return tl::unexpected(
                UpdateError::Unreachable{"download interrupted: " + unreachable_text(n.error())});
        }
        if (*n == 0) break;
        written += *n;
        if (written > offer.size) {
            (void)part.close();
            (void)remove_file(part_path);
            return tl::unexpected(UpdateError::SizeMismatch{offer.size, written});
        }
        if (auto stored = part.write({buffer.data(), *n}); !stored) return stored;
        digest.update({buffer.data(), *n});
    }
    if (auto closed = part.close(); !closed) return closed;
    if (written < offer.size)
        return tl::unexpected(
            UpdateError::Unreachable{"download interrupted at " + std::to_string(written) + " of " +
                                     std::to_string(offer.size) + " bytes (will resume)"});
    return {};
}

// Brings `part` to the offered size, continuing what an earlier run left; returns the digest of
// its content.
Result<std::string> transfer(const Updater& updater, const UpdateInfo& offer,
                             const fs::path& part) {
    std::uint64_t offset = size_of_file(part).value_or(0);
    if (offset > offer.size) {
        (void)remove_file(part);
        offset = 0;
    }
    for (int restarts = 0;;) {
        auto response = http_get(updater.client, offer.url, std::nullopt,
                                 offset > 0 ? std::optional<std::uint64_t>(offset) : std::nullopt);
        if (!response) return tl::unexpected(response.error());
        if (response->status == 416 && offset > 0 && restarts < kRestartLimit) {
            // The partial file no longer fits what the server has: start over.
            (void)remove_file(part);
            offset = 0;
            ++restarts;
            continue;
        }
        if (response->status != 200 && response->status != 206)
            return tl::unexpected(
                UpdateError::Server{"download failed: HTTP " + std::to_string(response->status)});
        const bool whole = response->status == 200;
        auto file =
            OutputFile::open(part, whole ? OutputFile::Mode::Truncate : OutputFile::Mode::Append);
        if (!file) return tl::unexpected(file.error());
        Sha256 digest;
        if (!whole)
            if (auto kept = digest.update_from_file(part); !kept)
                return tl::unexpected(kept.error());
        if (auto copied = copy_body(response->body, *file, whole ? 0 : offset, digest, part, offer);
            !copied)
            return tl::unexpected(copied.error());
        return digest.finish();
    }
}

Result<fs::path> fetch_package(const Updater& updater, const UpdateInfo& offer) {
    const fs::path downloads = updater.state_dir / "downloads";
    if (auto made = make_directories(downloads); !made) return tl::unexpected(made.error());
    // The name is joined to a directory next, so it must stay a plain file name.
    if (!is_safe_file_name(offer.file))
        return tl::unexpected(UpdateError::InvalidManifest{"unsafe file name"});
    const fs::path package = downloads / offer.file;
    fs::path part = package;
    part += ".part";

    if (!reuse_complete(package, offer)) {
        auto digest = transfer(updater, offer, part);
        if (!digest) return tl::unexpected(digest.error());
        if (*digest != offer.sha256) {
            (void)remove_file(part);
            return tl::unexpected(UpdateError::HashMismatch{offer.sha256, *digest});
        }
        if (auto renamed = rename_file(part, package); !renamed)
            return tl::unexpected(renamed.error());
    }
    return record_download(updater.state_dir, offer, package);
}

}  // namespace

tl::expected<std::optional<PackageReady>, DownloadFailure> run_download(const Updater& updater,
                                                                        const CheckResult& check) {
    if (!check.update) return std::nullopt;
    const UpdateInfo& offer = *check.update;
    // In this order: a downgrade is refused even offline, and offline ends the command even
    // when the package is already complete.
    if (offer.is_downgrade)
        return tl::unexpected(
            DownloadFailure{"downgrade_refused", "downgrades are never automatic"});
    if (check.offline) return tl::unexpected(DownloadFailure{"offline", *check.offline});
    auto package = fetch_package(updater, offer);
    if (!package)
        return tl::unexpected(DownloadFailure{"download_failed", package.error().display()});
    return PackageReady{std::move(*package), offer};
}

}  // namespace brivane::update
