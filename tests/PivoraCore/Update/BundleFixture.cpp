/*
 * Builds small application bundles on disk and turns a directory tree into a map that can be
 * compared with ==. The version is written into the files' contents, so trees of two versions
 * differ. A caller takes a snapshot before an operation and another after it; equal maps mean that
 * names, kinds, modes, contents and link texts all match.
 */
#include "BundleFixture.hpp"

#include "PivoraCore/Update/BundleInstaller.hpp"

namespace pivora::test {

namespace fs = std::filesystem;

fs::path InstallLayout::journalFile() const {
    return BundleInstaller::journalURL(stateDir);
}

void makeBundle(const fs::path& path, const std::string& version, int resources) {
    const auto contents = path / "Contents";
    writeFile(contents / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<plist version=\"1.0\"><dict>\n"
              "<key>CFBundleIdentifier</key><string>com.brivane.Pivora</string>\n"
              "<key>CFBundleShortVersionString</key><string>" +
                  version +
                  "</string>\n"
                  "<key>CFBundleExecutable</key><string>Pivora</string>\n"
                  "</dict></plist>\n");
    writeFile(contents / "MacOS/Pivora", "#!/bin/sh\necho " + version + "\n");
    fs::permissions(contents / "MacOS/Pivora", fs::perms(0755));
    for (int i = 0; i < resources; ++i)
        writeFile(contents / "Resources" / ("r" + std::to_string(i) + ".txt"),
                  version + " resource " + std::to_string(i));
    const auto framework = contents / "Frameworks/Kit.framework";
    writeFile(framework / "Versions/A/Kit", "kit " + version);
    // The link text is relative, so a copied bundle's link leads to its own Versions/A.
    fs::create_directory_symlink("A", framework / "Versions/Current");
}

TreeSnapshot snapshot(const fs::path& root) {
    TreeSnapshot items;
    // The iterator does not descend through directory links, so the framework's files appear once,
    // under Versions/A. The root itself gets no entry, so its own mode is not compared.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // By name: fs::relative would follow a link to what it names and file it there.
        const auto relative = it->path().lexically_relative(root).string();
        // symlink_status looks at the link itself; status would report the directory it leads to.
        const auto status = it->symlink_status();
        // Modes are decimal text: 0755 becomes "493".
        const auto mode = std::to_string(static_cast<int>(status.permissions()));
        if (fs::is_symlink(status)) {
            items[relative] = "link " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            items[relative] = "dir " + mode;
        } else if (!fs::is_regular_file(status)) {
            items[relative] = "special " + mode;  // never read: a named pipe would block
        } else {
            items[relative] = "file " + mode + " " + readFile(it->path());
        }
    }
    return items;
}

}  // namespace pivora::test
