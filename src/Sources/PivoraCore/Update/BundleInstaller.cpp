#include "PivoraCore/Update/BundleInstaller.hpp"

#include <cstdio>
#include <optional>
#include <random>

#include "PivoraCore/Support/QuotedLiteral.hpp"
#include "PivoraCore/Update/InstallJournal.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/FileSystem.hpp"

namespace pivora::BundleInstaller {

namespace fs = std::filesystem;

namespace {

constexpr auto treeCopy = fs::copy_options::recursive | fs::copy_options::copy_symlinks;

// Removes an item when the scope ends, whatever the outcome; it may well be gone already.
struct RemovedAtExit {
    fs::path path;
    ~RemovedAtExit() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The first 8 characters of a random UUID's text form.
std::string uuidPrefix() {
    std::random_device random;
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(random()));
    return text;
}

// Absolute, without a trailing separator, so that its file name is the bundle's name.
fs::path bundlePath(const fs::path& bundle) {
    auto path = fs::absolute(bundle);
    return path.has_filename() ? path : path.parent_path();
}

// ".<name><kind><8 characters>" in the bundle's folder: hidden and on the same file system.
fs::path hiddenSibling(const fs::path& target, const char* kind) {
    return target.parent_path() / ("." + target.filename().string() + kind + uuidPrefix());
}

fs::path backupDirectory(const fs::path& stateDir) {
    return fs::absolute(stateDir) / "backup";
}

fs::path backupCopy(const fs::path& stateDir, const fs::path& target, const std::string& from) {
    return backupDirectory(stateDir) / (target.stem().string() + "-" + from + ".app");
}

// "swapping" while a replacement may be incomplete, "done" after it, and "rollingBack" while
// the backup is being put back: a start that finds that puts the backup in place whatever the
// target holds, since an intact target is then the copy that failed its check.
constexpr const char* swappingState = "swapping";
constexpr const char* doneState = "done";
constexpr const char* rollingBackState = "rollingBack";

void writeJournal(const fs::path& stateDir, const InstallJournal& journal) {
    auto file = journalURL(stateDir);
    if (auto error = platform::writeFileAtomically(file, journal.encode()))
        throw fs::filesystem_error("cannot write the install journal", file, error);
}

// The journal as stored; nothing when it is missing or does not decode.
std::optional<InstallJournal> readJournal(const fs::path& stateDir) {
    auto bytes = platform::readFile(journalURL(stateDir));
    if (!bytes) return std::nullopt;
    return InstallJournal::decode(*bytes);
}

// True when `path` is `folder` or lies inside it, judged by the names alone.
bool isAtOrInside(const fs::path& path, const fs::path& folder) {
    const auto inside = path.lexically_relative(folder);
    return !inside.empty() && *inside.begin() != "..";
}

// A damaged journal must not steer a removal: only a bundle can be replaced, and only by a
// backup this installer made that lies apart from it (a backup restored into itself would be
// copied into its own copy until the paths grew too long).
bool namesOwnItems(const InstallJournal& journal, const fs::path& stateDir) {
    fs::path target = fs::path(journal.target).lexically_normal();
    fs::path backup = fs::path(journal.backup).lexically_normal();
    return target.is_absolute() && target.filename().string().ends_with(".app") &&
           backup.is_absolute() && backup.has_filename() &&
           backup.parent_path() == backupDirectory(stateDir).lexically_normal() &&
           !isAtOrInside(target, backup) && !isAtOrInside(backup, target);
}

// Whichever version is in place stays, as long as it is a whole bundle.
bool isIntact(const fs::path& bundle) {
    std::error_code error;
    return fs::exists(bundle / "Contents/MacOS", error) &&
           platform::Bundle(bundle).infoString("CFBundleShortVersionString").has_value();
}

// Copies `source` beside the target first, so the target only ever changes by one atomic swap.
void replaceWithCopy(const fs::path& target, const fs::path& source, const char* kind) {
    RemovedAtExit copy{hiddenSibling(target, kind)};
    fs::copy(source, copy.path, treeCopy);
    if (auto error = platform::replaceItem(target, copy.path))
        throw fs::filesystem_error("cannot replace the bundle", target, copy.path, error);
}

}  // namespace

InstallError::InstallError(Case errorCase, std::string text)
    : case_(errorCase), text_(std::move(text)) {
    switch (case_) {
        case Case::swapFailed:
            description_ = "swapFailed(" + quotedLiteral(text_) + ")";
            break;
        case Case::notWritable:
            description_ = "notWritable";
            break;
        case Case::copyFailed:
            description_ = "copyFailed";
            break;
    }
}

fs::path journalURL(const fs::path& stateDir) {
    return stateDir / "install-journal.json";
}

bool isWritable(const fs::path& bundle) {
    fs::path path;
    try {
        path = bundlePath(bundle);
    } catch (const fs::filesystem_error&) {
        return false;  // an empty path, or no working directory to resolve it against
    }
    return platform::isWritableFile(path.parent_path()) && platform::isWritableFile(path);
}

void install(const fs::path& newApp, const fs::path& targetBundle, const std::string& from,
             const std::string& to, const fs::path& stateDir, bool failBeforeSwap) {
    if (!isWritable(targetBundle)) throw InstallError::notWritable();
    const auto target = bundlePath(targetBundle);
    fs::create_directories(backupDirectory(stateDir));

    RemovedAtExit staging{hiddenSibling(target, ".new-")};
    std::error_code error;
    fs::copy(newApp, staging.path, treeCopy, error);
    if (error) throw InstallError::copyFailed();

    const auto backup = backupCopy(stateDir, target, from);
    fs::remove_all(backup, error);

    InstallJournal journal{from, to, target.string(), backup.string(), swappingState};
    writeJournal(stateDir, journal);

    if (failBeforeSwap) {
        fs::remove(journalURL(stateDir), error);
        throw InstallError::swapFailed("injected");
    }

    fs::copy(target, backup, treeCopy, error);
    if (!error) error = platform::replaceItem(target, staging.path);
    if (error) {
        // The journal still says "swapping": this keeps an intact target or puts the backup
        // back, and clears the journal.
        try {
            restoreIfNeeded(stateDir);
        } catch (...) {
        }
        throw InstallError::swapFailed(error.message());
    }

    journal.state = doneState;
    try {
        writeJournal(stateDir, journal);
    } catch (...) {
        // The bundle is in place; a stale "swapping" journal only makes the next start check it.
    }
}

void rollback(const fs::path& targetBundle, const std::string& from, const fs::path& stateDir) {
    const auto target = bundlePath(targetBundle);
    const auto backup = backupCopy(stateDir, target, from);
    std::error_code error;
    if (!fs::exists(backup, error)) throw InstallError::swapFailed("no backup to restore");

    // Should the replacement fail or be cut short, the next start finishes it from the journal.
    auto journal = readJournal(stateDir).value_or(InstallJournal{});
    journal.from = from;
    journal.target = target.string();
    journal.backup = backup.string();
    journal.state = rollingBackState;
    try {
        writeJournal(stateDir, journal);
    } catch (...) {
        // The rollback is tried all the same; only its retry at the next start is lost.
    }
    replaceWithCopy(target, backup, ".rollback-");
    journal.state = doneState;
    try {
        writeJournal(stateDir, journal);
    } catch (...) {
        // The old version is back; a stale journal only has the next start put it back again.
    }
}

bool restoreIfNeeded(const fs::path& stateDir) {
    auto journal = readJournal(stateDir);
    if (!journal || !namesOwnItems(*journal, stateDir)) return false;
    const bool rollingBack = journal->state == rollingBackState;
    if (journal->state != swappingState && !rollingBack) return false;

    const auto target = fs::path(journal->target).lexically_normal();
    const auto backup = fs::path(journal->backup).lexically_normal();
    bool restored = false;
    std::error_code error;
    if ((rollingBack || !isIntact(target)) && fs::exists(backup, error)) {
        replaceWithCopy(target, backup, ".restore-");
        restored = true;
    }
    fs::remove(journalURL(stateDir), error);
    return restored;
}

}  // namespace pivora::BundleInstaller
