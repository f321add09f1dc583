// Replaces the installed application bundle with a verified new one, keeping a backup and a
// journal so that an interrupted or failed replacement can be undone. No state of its own:
// everything between runs is on disk, in the update state directory ("backup",
// "install-journal.json") and in short-lived hidden items beside the target.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace pivora::BundleInstaller {

class InstallError : public std::exception {
  public:
    enum class Case { swapFailed, notWritable, copyFailed };

    // The backup copy or the swap failed; `text` says why.
    static InstallError swapFailed(std::string text) { return {Case::swapFailed, std::move(text)}; }
    // The target bundle or its folder cannot be written.
    static InstallError notWritable() { return {Case::notWritable, {}}; }
    // The new bundle could not be copied beside the target.
    static InstallError copyFailed() { return {Case::copyFailed, {}}; }

    Case errorCase() const { return case_; }
    const std::string& text() const { return text_; }
    // The form written into problem details: notWritable, copyFailed, swapFailed("…").
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const InstallError& other) const {
        return case_ == other.case_ && text_ == other.text_;
    }

  private:
    InstallError(Case errorCase, std::string text);

    Case case_;
    std::string text_;
    std::string description_;
};

// "install-journal.json" inside the state directory.
std::filesystem::path journalURL(const std::filesystem::path& stateDir);

// True when the bundle's folder and then the bundle itself are writable by the current user;
// false when either is missing. Nothing is written.
bool isWritable(const std::filesystem::path& bundle);

// Replaces `target` by a copy of `newApp`, backing up the bundle of version `from` into the
// state directory and journaling the swap. Throws InstallError, or the file system's error
// unchanged when the backup folder or the first journal cannot be written; the target is then
// untouched, or put back from the backup.
void install(const std::filesystem::path& newApp, const std::filesystem::path& target,
             const std::string& from, const std::string& to, const std::filesystem::path& stateDir,
             bool failBeforeSwap);

// Puts the backup of version `from` back in place of `target`. Throws swapFailed when there is
// no such backup, else the file system's error; the target is unchanged on failure, and the
// journal then says the rollback is owed, so that restoreIfNeeded completes it.
void rollback(const std::filesystem::path& target, const std::string& from,
              const std::filesystem::path& stateDir);

// Finishes an install that was cut short: keeps an intact target, puts the backup over a damaged
// one, and removes the journal; finishes a rollback that failed or was cut short by putting the
// backup in place. True only when it restored the backup. Throws the file system's
// error when restoring fails, leaving the journal for the next try. A journal that does not
// decode, or names anything but a bundle and a backup of this state directory, is left alone.
bool restoreIfNeeded(const std::filesystem::path& stateDir);

}  // namespace pivora::BundleInstaller
