/*
 * Feeds UpdateVerifier::unzip with zip archives built entry by entry and checks what lands in the
 * staging directory or which error comes back. The small json helpers describe entries, zip()
 * hands them to a Python script that writes the archive, and unzipError() turns a VerifyError into
 * a value that can be compared. The tests cover a good bundle, archives with the wrong contents,
 * hostile entries, file names in many scripts under several locales, relative paths, and failures
 * outside the archive itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include <nlohmann/json.hpp>

#include "PivoraCore/Update/UpdateVerifier.hpp"
#include "support/RunProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Zips made with Python's zipfile, entries exactly as listed.
class UnzipTest : public ::testing::Test {
  protected:
    // The counter gives each archive of a test its own pair of files, spec1.json with package1.zip
    // and so on, so one test can build several. A failing script is recorded here, but the path is
    // returned all the same.
    fs::path zip(const std::vector<json>& entries) {
        const auto spec = dir / ("spec" + std::to_string(++made) + ".json");
        const auto out = dir / ("package" + std::to_string(made) + ".zip");
        test::writeFile(spec, json(entries).dump());
        auto result = test::runProgram(
            PIVORA_TEST_PYTHON3,
            {PIVORA_TEST_FIXTURES_DIR "/make-zip.py", out.string(), spec.string()});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return out;
    }
    static json file(const std::string& name, const std::string& data = "x", int mode = 0644) {
        return {{"name", name}, {"type", "file"}, {"data", data}, {"mode", mode}};
    }
    static json link(const std::string& name, const std::string& target) {
        return {{"name", name}, {"type", "link"}, {"target", target}};
    }
    static json folder(const std::string& name, int mode = 0755) {
        return {{"name", name}, {"type", "dir"}, {"mode", mode}};
    }
    static json fifo(const std::string& name) { return {{"name", name}, {"type", "fifo"}}; }
    // A file whose name is stored as these bytes, without the UTF-8 flag.
    static json legacyFile(const std::string& name, const std::string& data) {
        std::string hex;
        // The name travels as hex because JSON text must be UTF-8 and could not carry a lone
        // Latin-1 byte. The byte has to be unsigned for the shift: 0xE9 gives 14 and 9, hence
        // "e9", while a negative char would index outside the digits.
        for (unsigned char byte : name) {
            hex += "0123456789abcdef"[byte >> 4];
            hex += "0123456789abcdef"[byte & 0xF];
        }
        return {{"nameHex", hex}, {"type", "file"}, {"data", data}, {"mode", 0644}};
    }

    // No value means that unpacking succeeded. Exceptions other than VerifyError pass through to
    // the test.
    std::optional<VerifyError> unzipError(const fs::path& package) {
        try {
            UpdateVerifier::unzip(package, staging);
        } catch (const VerifyError& e) {
            return e;
        }
        return std::nullopt;
    }

    test::TemporaryDirectory dir;
    // Uses dir, so it has to be declared after it. Neither updates nor staging exists at first;
    // unzip creates them.
    fs::path staging = dir / "updates/staging";
    int made = 0;
};

TEST_F(UnzipTest, ReturnsTheOneTopLevelBundleWithLinksResolved) {
    // The modes carry extra bits on purpose: 02750 has set-group-ID on a folder, and 06755 has
    // both set-ID bits on the executable.
    auto package = zip({folder("Pivora.app/"), folder("Pivora.app/Contents/", 02750),
                        file("Pivora.app/Contents/MacOS/Pivora", "#!/bin/sh\n", 06755),
                        file("Pivora.app/Contents/Info.plist", "<plist/>"),
                        link("Pivora.app/Contents/Current", "MacOS/Pivora")});
    // Whatever the directory held goes first.
    test::writeFile(staging / "Old.app/Contents/Info.plist", "old");
    auto app = UpdateVerifier::unzip(package, staging);
    // canonical() resolves links in the temporary directory's own path as well, so the comparison
    // holds wherever that directory lies.
    EXPECT_EQ(app, fs::canonical(staging / "Pivora.app"));
    EXPECT_FALSE(fs::exists(staging / "Old.app"));

    // read_symlink gives the stored text, so this shows that the link is still relative and was
    // not rewritten to an absolute path.
    EXPECT_EQ(fs::read_symlink(app / "Contents/Current"), "MacOS/Pivora");
    struct stat info {};
    ASSERT_EQ(::stat((app / "Contents/MacOS/Pivora").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0111u) << "executable bits are kept";
    EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << "set-ID bits are dropped";
    ASSERT_EQ(::stat((app / "Contents").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u) << "a folder's mode, without set-group-ID";

    // A link on the way to the directory is resolved too.
    fs::create_directories(dir / "real");
    // The directory is reached through "via" but really lies under "real", and the returned path
    // must name the latter.
    fs::create_directory_symlink(dir / "real", dir / "via");
    auto viaLink = UpdateVerifier::unzip(package, dir / "via/staging");
    EXPECT_EQ(viaLink, fs::canonical(dir / "real/staging/Pivora.app"));
    EXPECT_EQ(viaLink.string().find("/via/"), std::string::npos);
}

TEST_F(UnzipTest, RefusesAnythingButOneBundleInside) {
    struct Case {
        const char* name;
        std::vector<json> entries;
    };
    // These archives unpack without trouble; what is refused is the result, hence notABundle
    // rather than unzipFailed. The link cases show that a top-level name ending in .app is not
    // enough, and the last one that the ending is matched by case.
    const Case cases[] = {
        {"two bundles", {file("A.app/Contents/Info.plist"), file("B.app/Contents/Info.plist")}},
        {"a bundle inside a folder", {file("Release/Pivora.app/Contents/Info.plist")}},
        {"no bundle", {file("readme.txt")}},
        {"a top-level bundle link pointing outside", {link("Pivora.app", dir.path().string())}},
        {"a top-level bundle link leading nowhere", {link("Pivora.app", "missing")}},
        {"a name that only looks like one", {file("Pivora.APP/Contents/Info.plist")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unzipError(zip(c.entries)), VerifyError::notABundle()) << c.name;
}

// An archive that would write outside the directory, or anywhere but where its names say, is
// refused before any such write; so is one that holds anything but files, folders and links.
TEST_F(UnzipTest, RefusesHostileArchivesAndWritesNothingOutside) {
    const auto outside = dir / "outside";
    // The folder exists beforehand, so a write that slipped through would succeed and be noticed
    // instead of failing for want of a parent.
    fs::create_directories(outside);
    struct Case {
        const char* name;
        std::vector<json> entries;
        fs::path written;  // must not exist afterwards
    };
    // In the deep case the three ".." lead from staging/Pivora.app up to staging, updates and dir,
    // so the entry would land in dir/outside/deep. The dot and empty components would stay inside
    // staging, but are refused too, and nothing may appear there.
    const Case cases[] = {
        {"a parent reference",
         {file("Pivora.app/Contents/Info.plist"), file("../escaped")},
         dir / "updates/escaped"},
        {"a deep parent reference", {file("Pivora.app/../../../outside/deep")}, outside / "deep"},
        {"an absolute entry", {file((outside / "absolute").string())}, outside / "absolute"},
        {"a write through a link",
         {link("Pivora.app/home", outside.string()), file("Pivora.app/home/.profile")},
         outside / ".profile"},
        {"a write through a top-level link",
         {link("Pivora.app", outside.string()), file("Pivora.app/Contents/Info.plist")},
         outside / "Contents"},
        {"a file over the archive's own link",
         {link("Pivora.app/Info.plist", (outside / "target").string()),
          file("Pivora.app/Info.plist")},
         outside / "target"},
        {"a dot component", {file("Pivora.app/./Info.plist")}, staging / "Pivora.app/Info.plist"},
        {"an empty component", {file("Pivora.app//Info.plist")}, staging / "Pivora.app/Info.plist"},
        {"a named pipe",
         {file("Pivora.app/Contents/Info.plist"), fifo("Pivora.app/pipe")},
         staging / "Pivora.app/pipe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unzipError(zip(c.entries)), VerifyError::unzipFailed()) << c.name;
        // symlink_status does not follow links, so even a dangling link left at that place counts
        // as written.
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.written))) << c.name;
    }
    // Nor is a file written over by another of the same name.
    EXPECT_EQ(unzipError(zip({file("Pivora.app/Info.plist", "first, and longer"),
                              file("Pivora.app/Info.plist", "second")})),
              VerifyError::unzipFailed());
}

// Names as bytes, whatever the locale ditto runs in: several scripts, a decomposed name beside its
// composed twin (a bundle made on a Mac often carries decomposed names), an emoji, blanks.
TEST_F(UnzipTest, NamesComeOutByteForByteInEveryLocale) {
    // A plain "e" followed by the combining acute accent U+0301, two bytes in UTF-8. It looks like
    // the composed name but is another byte string, and both files must come out side by side.
    const std::string decomposed = "cafe\xCC\x81";
    const std::pair<const char*, std::string> names[] = {
        {"Latin with accents", "Crème brûlée"},
        {"composed", "caf\xC3\xA9"},
        {"decomposed", decomposed},
        {"Greek", "Ελληνικά"},
        {"Cyrillic", "Русский"},
        {"Arabic", "العربية"},
        {"Hebrew", "עברית"},
        {"CJK", "中文 日本語 한국어"},
        {"Devanagari", "हिन्दी"},
        {"emoji", "\xF0\x9F\x98\x80"},
    };
    const std::string resources = "Pivora.app/Contents/Resources/";
    std::vector<json> entries{file("Pivora.app/Contents/Info.plist")};
    std::set<std::string> expected;
    for (const auto& [script, name] : names) {
        // Each file holds the label of its script, so contents that ended up under another name
        // would be noticed.
        entries.push_back(file(resources + name + ".txt", script));
        expected.insert(name + ".txt");
    }
    const std::string folderName = "Русский.lproj", linkName = "Ελληνικά.lnk";
    // The link's target goes through a Cyrillic folder to a decomposed file name, so following it
    // works only if both came out with the same bytes as the link text.
    const std::string linkTarget = folderName + "/" + decomposed + ".strings";
    entries.push_back(folder(resources + folderName + "/"));
    entries.push_back(file(resources + linkTarget, "nfd"));
    entries.push_back(link(resources + linkName, linkTarget));
    expected.insert({folderName, linkName});
    // From an archiver older than the UTF-8 flag: Latin-1, kept as stored rather than recoded.
    const std::string legacy = "caf\xE9.txt";
    // The lone byte E9 is not valid UTF-8, so any attempt to decode or recode the name would
    // change it or fail.
    entries.push_back(legacyFile(resources + legacy, "Latin-1"));
    expected.insert(legacy);
    const auto package = zip(entries);

    struct Locale {
        const char* name;
        const char* lang;  // null: unset
        const char* all;
    };
    for (const Locale& locale : {Locale{"no locale", nullptr, nullptr}, Locale{"C", "C", "C"},
                                 Locale{"C.UTF-8", nullptr, "C.UTF-8"}}) {
        SCOPED_TRACE(locale.name);
        test::ScopedEnvironment env;
        // LC_ALL overrides LC_CTYPE, which overrides LANG. All three are cleared first, so that
        // settings of the test run's own environment cannot decide the case.
        env.unset("LC_CTYPE").unset("LANG").unset("LC_ALL");
        if (locale.lang) env.set("LANG", locale.lang);
        if (locale.all) env.set("LC_ALL", locale.all);

        fs::path app;
        // The staging directory is the same in each round; unzip clears it, so the names found
        // below come from this round's unpacking.
        ASSERT_NO_THROW(app = UpdateVerifier::unzip(package, staging));
        std::set<std::string> found;
        for (const auto& item : fs::directory_iterator(app / "Contents/Resources"))
            found.insert(item.path().filename().string());
        // Comparing whole sets also catches names that should not be there, such as a second,
        // recoded copy of a file.
        EXPECT_EQ(found, expected);
        for (const auto& [script, name] : names) {
            const auto path = app / "Contents/Resources" / (name + ".txt");
            EXPECT_EQ(test::readFile(path), script) << script;
        }
        EXPECT_EQ(test::readFile(app / "Contents/Resources" / legacy), "Latin-1");
        EXPECT_EQ(fs::read_symlink(app / "Contents/Resources" / linkName), linkTarget);
        // Reading through the link proves that its stored bytes match the folder and file actually
        // on disk.
        EXPECT_EQ(test::readFile(app / "Contents/Resources" / linkName), "nfd");
    }
}

// ditto runs in the caller's working directory, and both paths count from there.
TEST_F(UnzipTest, RelativePathsCountFromTheWorkingDirectory) {
    auto package = zip({file("Pivora.app/Contents/Info.plist", "<plist/>")});
    fs::create_directories(dir / "rel");
    fs::rename(package, dir / "rel/p.zip");
    // Remembers the working directory when it is constructed, before the change below, and goes
    // back even when an ASSERT leaves the test early. That happens before the fixture removes the
    // temporary directory. The error_code overload is used because an exception leaving a
    // destructor would end the program.
    struct Restore {
        fs::path to = fs::current_path();
        ~Restore() {
            std::error_code ignored;
            fs::current_path(to, ignored);
        }
    } restore;
    fs::current_path(dir.path());

    fs::path app;
    ASSERT_NO_THROW(app = UpdateVerifier::unzip("rel/p.zip", "updates/staging"));
    // The returned path is absolute although both arguments were relative, so it stays valid after
    // the working directory changes back.
    EXPECT_EQ(app, fs::canonical(dir / "updates/staging/Pivora.app"));
    EXPECT_EQ(test::readFile(app / "Contents/Info.plist"), "<plist/>");
}

TEST_F(UnzipTest, APackageThatIsNotAZipFailsToUnpack) {
    test::writeFile(dir / "package.zip", "not a zip at all");
    // Damaged and missing packages give the same error; a caller cannot tell them apart by it.
    EXPECT_EQ(unzipError(dir / "package.zip"), VerifyError::unzipFailed());
    EXPECT_EQ(unzipError(dir / "missing.zip"), VerifyError::unzipFailed());
}

TEST_F(UnzipTest, ADirectoryThatCannotBeCreatedIsTheFileSystemsError) {
    // A regular file stands where a parent folder is needed, so creating the staging directory
    // fails before anything is unpacked. The error is not a VerifyError, which keeps a disk
    // problem apart from a bad package.
    test::writeFile(dir / "file", "in the way");
    auto package = zip({file("Pivora.app/Contents/Info.plist")});
    EXPECT_THROW(UpdateVerifier::unzip(package, dir / "file/staging"), fs::filesystem_error);
}

}  // namespace
}  // namespace pivora
