// Application bundles on disk for the installer's tests, and a way to compare whole trees.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

// The places one install works with: the installed bundle, a verified new one beside the state
// directory's staging, and the state directory with its journal.
struct InstallLayout {
    TemporaryDirectory dir;
    std::filesystem::path target = dir / "Applications/Pivora.app";
    std::filesystem::path newApp = dir / "updates/staging/Pivora.app";
    std::filesystem::path stateDir = dir / "updates";

    std::filesystem::path journalFile() const;
};

// Writes a bundle of `version` at `path`: Info.plist, an executable, `resources` resource files
// whose contents name the version, and a framework with a symbolic link.
void makeBundle(const std::filesystem::path& path, const std::string& version, int resources = 3);

// Every item under `root` by relative path: kind, permissions, content or link target.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshot(const std::filesystem::path& root);

}  // namespace pivora::test
