// The install journal's guards: restoreIfNeeded on a scratch state directory, whatever the journal
// says. The first byte lays out the scratch folder (bit 0: the installed bundle is there, bit 1:
// it is whole rather than damaged, bit 2: the backup is there); the rest is the journal, in which
// "@STATE@", "@APPS@" and "@ROOT@" stand for the state directory, the folder of the installed
// bundle and the scratch folder. A journal naming a path outside the scratch folder is not run.
//
// What must hold: nothing outside the state directory and the ".app" target the journal names
// is touched, created or removed; a journal that does not decode, or names anything but an
// absolute ".app" target and a backup in the state directory's backup folder, apart from each
// other, is refused without an attempt and leaves everything as it was, itself included; a
// restore puts a copy of that backup in the target's place.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PivoraCore/Update/BundleInstaller.hpp"
#include "PivoraCore/Update/InstallJournal.hpp"
#include "ScratchFiles.hpp"

namespace fs = std::filesystem;
using pivora::fuzz::contents;
using pivora::fuzz::write;
using namespace pivora;

namespace {

struct Scratch {
    fs::path root;
    fs::path state;
    fs::path apps;

    Scratch() {
        root = pivora::fuzz::makeScratchFolder("pivora-restore");
        state = root / "state";
        apps = root / "apps";
    }

    static Scratch& scratch() {
        static auto* made = new Scratch();
        return *made;
    }
};

// A bundle of `version`; a damaged one has lost its executable's folder.
void makeBundle(const fs::path& bundle, const std::string& version, bool whole) {
    write(bundle / "Contents/Info.plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
          "<key>CFBundleShortVersionString</key><string>" +
              version + "</string></dict></plist>");
    if (whole) write(bundle / "Contents/MacOS/Pivora", "#!/bin/sh\n# " + version + "\n");
    write(bundle / "Contents/Resources/notes.txt", version);
}

// Every item below `folder` by its path, links not followed, with its type and content.
std::map<fs::path, std::string> snapshot(const fs::path& folder) {
    std::map<fs::path, std::string> items;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error))) return items;
    items[""] = std::to_string(static_cast<int>(fs::symlink_status(folder).type()));
    if (!fs::is_directory(fs::symlink_status(folder))) return items;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const auto status = it->symlink_status();
        std::string what = std::to_string(static_cast<int>(status.type()));
        if (fs::is_regular_file(status)) what += ":" + contents(it->path());
        if (fs::is_symlink(status)) what += ":" + fs::read_symlink(it->path()).string();
        items[it->path().lexically_relative(folder)] = what;
    }
    return items;
}

// The snapshot of the scratch folder without what lies at or below `except`.
std::map<fs::path, std::string> outsideOf(const std::map<fs::path, std::string>& all,
                                          const std::vector<fs::path>& except) {
    std::map<fs::path, std::string> kept;
    for (const auto& [path, what] : all) {
        const auto full = (Scratch::scratch().root / path).lexically_normal();
        bool excepted = false;
        for (const auto& place : except) {
            const auto inside = full.lexically_relative(place);
            excepted = excepted || (!inside.empty() && *inside.begin() != "..");
        }
        if (!excepted) kept[path] = what;
    }
    return kept;
}

bool within(const fs::path& path, const fs::path& folder) {
    const auto inside = path.lexically_relative(folder);
    return !inside.empty() && *inside.begin() != "..";
}

void replaceAll(std::string& text, std::string_view placeholder, const std::string& by) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + by.size()))
        text.replace(at, placeholder.size(), by);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto& scratch = Scratch::scratch();
    std::string journalText(reinterpret_cast<const char*>(data) + 1, size - 1);
    replaceAll(journalText, "@STATE@", scratch.state.string());
    replaceAll(journalText, "@APPS@", scratch.apps.string());
    replaceAll(journalText, "@ROOT@", scratch.root.string());

    const auto journal = InstallJournal::decode(journalText);
    std::optional<fs::path> target;
    std::optional<fs::path> backup;
    if (journal) {
        target = fs::path(journal->target).lexically_normal();
        backup = fs::path(journal->backup).lexically_normal();
        // Never let a journal steer anything on this machine outside the scratch folder.
        if ((target->is_absolute() && !within(*target, scratch.root)) ||
            (backup->is_absolute() && !within(*backup, scratch.root)))
            return 0;
    }

    std::error_code ignored;
    fs::remove_all(scratch.root, ignored);
    write(scratch.root / "outside/kept.txt", "left alone\n");
    if (data[0] & 1) makeBundle(scratch.apps / "Pivora.app", "1.1.0", data[0] & 2);
    if (data[0] & 4) makeBundle(scratch.state / "backup/Pivora-1.0.0.app", "1.0.0", true);
    write(BundleInstaller::journalURL(scratch.state), journalText);

    const auto before = snapshot(scratch.root);
    const auto backupBefore = backup ? snapshot(*backup) : std::map<fs::path, std::string>();
    bool restored = false;
    bool threw = false;
    try {
        restored = BundleInstaller::restoreIfNeeded(scratch.state);
    } catch (const std::exception&) {
        threw = true;
    }
    const auto after = snapshot(scratch.root);

    const bool ownItems = journal && target->is_absolute() &&
                          target->filename().string().ends_with(".app") && backup->is_absolute() &&
                          backup->has_filename() &&
                          backup->parent_path() == (scratch.state / "backup").lexically_normal() &&
                          !within(*target, *backup) && !within(*backup, *target);
    if (!ownItems) {
        // Refused before anything is tried: a failed attempt would be tried again at every start.
        if (restored || threw || after != before) std::abort();
        return 0;
    }
    std::vector<fs::path> touched = {scratch.state.lexically_normal(), *target};
    if (outsideOf(after, touched) != outsideOf(before, touched)) std::abort();
    if (restored && snapshot(*target) != backupBefore) std::abort();
    return 0;
}
