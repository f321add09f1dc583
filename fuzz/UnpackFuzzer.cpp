// Zip archives through the ditto stand-in's unpacking, in a scratch folder that also holds the
// archive and a folder beside the target. Whatever the archive and whatever the outcome,
// nothing may be written outside the target (the archive and the folder beside it stay as they
// were, and nothing else appears), and inside it no item may carry a set-user-ID or
// set-group-ID bit or be anything but a file, a folder or a symbolic link.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "PivoraPlatform/programs/UnpackZip.hpp"
#include "ScratchFiles.hpp"

namespace fs = std::filesystem;
using pivora::fuzz::contents;

namespace {

struct Scratch {
    fs::path root;
    fs::path archive;
    fs::path target;
    fs::path beside;

    Scratch() {
        root = pivora::fuzz::makeScratchFolder("pivora-unpack");
        archive = root / "archive.zip";
        target = root / "target";
        beside = root / "outside";
        fs::create_directories(beside / "folder");
        std::ofstream(beside / "kept") << "left alone\n";
    }

    static Scratch& scratch() {
        static auto* made = new Scratch();  // leaked: inputs use it until the process ends
        return *made;
    }
};

// Every item below `folder`, links not followed, by path, with its type and content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const auto status = it->symlink_status();
        std::string what = std::to_string(static_cast<int>(status.type())) + ":" +
                           std::to_string(static_cast<unsigned>(status.permissions()));
        if (fs::is_regular_file(status)) what += ":" + contents(it->path());
        if (fs::is_symlink(status)) what += ":" + fs::read_symlink(it->path()).string();
        items[it->path().lexically_relative(folder).string()] = what;
    }
    return items;
}

// Checks the item and everything below it, opening each folder to its owner on the way down (an
// archive may leave one without access), so that it can be read here and removed afterwards.
void checkUnpacked(const fs::path& item) {
    struct stat info {};
    if (::lstat(item.c_str(), &info) != 0) std::abort();
    if (info.st_mode & (S_ISUID | S_ISGID)) std::abort();
    if (S_ISLNK(info.st_mode) || S_ISREG(info.st_mode)) return;
    if (!S_ISDIR(info.st_mode)) std::abort();
    if (::chmod(item.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) std::abort();
    for (const auto& entry : fs::directory_iterator(item))
        checkUnpacked(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& scratch = Scratch::scratch();
    const std::string archive(reinterpret_cast<const char*>(data), size);
    std::ofstream(scratch.archive, std::ios::binary) << archive;
    static const auto besideBefore = snapshot(scratch.beside);

    (void)unpackZip(scratch.archive.c_str(), scratch.target.c_str());

    for (const auto& entry : fs::directory_iterator(scratch.root)) {
        const auto name = entry.path().filename();
        if (name != "archive.zip" && name != "outside" && name != "target") std::abort();
    }
    if (contents(scratch.archive) != archive || snapshot(scratch.beside) != besideBefore)
        std::abort();
    if (fs::exists(fs::symlink_status(scratch.target))) checkUnpacked(scratch.target);
    fs::remove_all(scratch.target);
    return 0;
}
