// The command "download": the offered package brought into <state dir>/downloads with resume,
// checked for size and SHA-256 and recorded in the state file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "main/Check.hpp"
#include "update-library/UpdateInfo.hpp"
#include "update-library/Updater.hpp"

namespace brivane::update {

struct PackageReady {
    std::filesystem::path path;  // <state dir>/downloads/<file>
    UpdateInfo offer;
};

// A download failure as the answer shows it.
struct DownloadFailure {
    std::string code;  // "downgrade_refused", "offline" or "download_failed"
    std::string message;
};

// Nothing when the check offered nothing; the verified package; or the failure. A partial
// package that was interrupted stays for the next run to resume.
[[nodiscard]] tl::expected<std::optional<PackageReady>, DownloadFailure> run_download(
    const Updater& updater, const CheckResult& check);

}  // namespace brivane::update
