#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <plist/plist.h>

#include "PivoraPlatform/PropertyList.hpp"
#include "PivoraPlatform/common/PropertyListBounds.hpp"
#include "support/PropertyListFiles.hpp"
#include "support/Spawn.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::platform {
namespace {

namespace fs = std::filesystem;
namespace bounds = PropertyListBounds;
using nlohmann::json;

std::string xml(const std::string& root) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + root +
           "</plist>\n";
}

std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

TEST(PropertyList, ReadsTheRootDictionaryOfXmlAndBinaryLists) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "xml.plist",
                    xml("<dict><key>CFBundleIdentifier</key><string>com.example.Xml</string>"
                        "<key>Nested</key><dict><key>n</key><integer>3</integer></dict></dict>"));
    EXPECT_EQ(readPropertyListDictionary(dir / "xml.plist"),
              json::parse(R"({"CFBundleIdentifier": "com.example.Xml", "Nested": {"n": 3}})"));
    // {"CFBundleIdentifier": "com.example.Bin"} as the binary format writes it.
    test::writeFile(dir / "binary.plist",
                    fromHex("62706c6973743030d101025f1012434642756e646c654964656e7469666965725f10"
                            "0f636f6d2e6578616d706c652e42696e080b200000000000000101000000000000"
                            "000300000000000000000000000000000032"));
    EXPECT_EQ(readPropertyListDictionary(dir / "binary.plist"),
              json::parse(R"({"CFBundleIdentifier": "com.example.Bin"})"));
}

TEST(PropertyList, AnEmptyDictionaryIsNotAMissingOne) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "empty.plist", xml("<dict/>"));
    EXPECT_EQ(readPropertyListDictionary(dir / "empty.plist"), json::object());
    test::writeFile(dir / "empty-binary.plist",
                    fromHex("62706c6973743030d008000000000000010100000000000000010000000000000000"
                            "0000000000000009"));
    EXPECT_EQ(readPropertyListDictionary(dir / "empty-binary.plist"), json::object());
}

TEST(PropertyList, NoDictionaryWhereThereIsNone) {
    test::TemporaryDirectory dir;
    const std::pair<const char*, std::string> files[] = {
        {"empty-file", ""},
        {"text", "CFBundleIdentifier = com.example"},
        {"cut-short", "<plist><dict><key>x"},
        {"json", R"({"CFBundleIdentifier": "com.example"})"},
        {"array-root", xml("<array><string>a</string></array>")},
        {"string-root", xml("<string>a</string>")},
        {"binary-cut", fromHex("62706c6973743030d101")},
    };
    for (const auto& [name, bytes] : files) {
        test::writeFile(dir / name, bytes);
        EXPECT_EQ(readPropertyListDictionary(dir / name), std::nullopt) << name;
    }
    EXPECT_EQ(readPropertyListDictionary(dir / "missing"), std::nullopt);
    fs::create_directory(dir / "directory");
    EXPECT_EQ(readPropertyListDictionary(dir / "directory"), std::nullopt);
}

TEST(PropertyList, AnUnreadableFileHasNoDictionary) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "locked.plist", xml("<dict/>"));
    fs::permissions(dir / "locked.plist", fs::perms::none);
    if (std::ifstream(dir / "locked.plist")) GTEST_SKIP() << "permissions do not bind this user";
    EXPECT_EQ(readPropertyListDictionary(dir / "locked.plist"), std::nullopt);
}

// A NUL inside a binary list's UTF-16 text ends that text, instead of ending the process.
TEST(PropertyList, TextWithANulCharacterIsCutThere) {
    // {"i": -3, "k": "\u00e9\u0000w", "r": 0.1, "\u00e9\u0000b": "v"} as the binary format
    // writes it.
    auto dictionary = propertyListDictionary(
        fromHex("62706c6973743030d401020304050607085169516b51726300e90000006213ffffffffffffff"
                "fd6300e900000077233fb999999999999a517608111315171e272e3700000000000001010000"
                "00000000000900000000000000000000000000000039"));
    ASSERT_TRUE(dictionary);
    EXPECT_EQ((*dictionary)["k"], "\xc3\xa9");
    EXPECT_EQ((*dictionary)["\xc3\xa9"], "v");
    EXPECT_EQ((*dictionary)["r"], 0.1);
    EXPECT_EQ(dictionary->size(), 4u);
}

TEST(PropertyList, NestingBeyondAnyRealListIsRefused) {
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<array>";
    for (int i = 0; i < 1000; ++i)
        deep += "</array>";
    EXPECT_EQ(propertyListDictionary(xml("<dict><key>k</key>" + deep + "</dict>")), std::nullopt);
    EXPECT_TRUE(propertyListDictionary(xml("<dict><key>k</key><array><array/></array></dict>")));
}

// An Info.plist far larger than real ones: many keys, arrays and nested dictionaries, and the
// same few texts over and over.
std::string largeInfoPlist() {
    std::string body =
        "<key>CFBundleIdentifier</key><string>com.example.Large</string>"
        "<key>CFBundleShortVersionString</key><string>12.4.1</string>"
        "<key>LSMinimumSystemVersion</key><string>11.0</string>"
        "<key>NSHighResolutionCapable</key><true/><key>CFBundleDocumentTypes</key><array>";
    for (int i = 0; i < 1000; ++i) {
        const auto n = std::to_string(i);
        body += "<dict><key>CFBundleTypeName</key><string>Document " + n +
                "</string><key>CFBundleTypeRole</key><string>Editor</string>"
                "<key>LSHandlerRank</key><string>Owner</string>"
                "<key>CFBundleTypeExtensions</key><array><string>ext" +
                n + "</string><string>x" + n +
                "</string></array><key>LSItemContentTypes</key><array>"
                "<string>com.example.type" +
                n +
                "</string><string>public.data</string></array>"
                "<key>UTTypeTagSpecification</key><dict><key>public.mime-type</key>"
                "<string>application/x-example</string><key>public.filename-extension</key>"
                "<array><string>ext" +
                n + "</string></array></dict></dict>";
    }
    return xml("<dict>" + body + "</array></dict>");
}

// The same list as libplist's writer stores it in the binary format, each repeated text once.
std::string asBinary(const std::string& xmlList) {
    plist_t root = nullptr;
    plist_from_xml(xmlList.data(), static_cast<uint32_t>(xmlList.size()), &root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string binary(bytes, length);
    std::free(bytes);
    plist_free(root);
    return binary;
}

TEST(PropertyList, ALargeInfoPlistReadsAsXmlAndAsBinaryWithSharedTexts) {
    const auto xmlList = largeInfoPlist();
    const auto binary = asBinary(xmlList);
    std::size_t editors = 0;
    for (auto at = binary.find("Editor"); at != std::string::npos;
         at = binary.find("Editor", at + 1))
        ++editors;
    ASSERT_EQ(editors, 1u) << "one text for the 1000 dictionaries that hold it";
    const auto fromXml = propertyListDictionary(xmlList);
    ASSERT_TRUE(fromXml);
    EXPECT_EQ((*fromXml)["CFBundleDocumentTypes"].size(), 1000u);
    EXPECT_EQ((*fromXml)["CFBundleDocumentTypes"][999]["UTTypeTagSpecification"]
                        ["public.filename-extension"][0],
              "ext999");
    EXPECT_EQ(propertyListDictionary(binary), fromXml);
}

// How a read in a child process ended, as the probe program reports it.
struct ChildRead {
    std::string verdict;  // "dictionary" or "none"
    int status = -1;      // as test::decodeWaitStatus gives it: 128 + the signal for a signal
    long peakKiB = -1;
    std::string output;
};

// Reads `file` with the probe program; a probe still running after a minute is stopped with its
// reading child.
ChildRead readInChild(const fs::path& file, const fs::path& log) {
    test::SpawnOptions options;
    options.logFile = log;
    options.newProcessGroup = true;
    test::Spawned probe;
    ChildRead result;
    if (test::spawnProcess(PROPERTY_LIST_PROBE, {file.string()}, options, probe) != 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(probe.pid, &status, WNOHANG);
        if (ended == probe.pid) break;
        if (ended < 0 && errno != EINTR) return result;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-probe.pid, SIGKILL);
            while (waitpid(probe.pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.output = test::readFile(log);
    if (test::decodeWaitStatus(status) != 0) return result;
    // The reader's own output and a sanitizer's report may come before the probe's last line.
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line == "dictionary" || line == "none") result.verdict = line;
        std::sscanf(line.c_str(), "ended %d peak %ld", &result.status, &result.peakKiB);
    }
    return result;
}

// Unbounded, the shared arrays take 2.3 GB and the deep lists end by a signal; bounded, the
// reader stays near the probe's own size, which the address sanitizer inflates several-fold.
constexpr long kPeakKiB = 64 * 1024;

TEST(PropertyList, HostileListsAreRefusedInAChildThatEndsNormallyInLittleMemory) {
    test::TemporaryDirectory dir;
    const std::pair<const char*, std::string> files[] = {
        {"shared-arrays", test::sharedArraysList(22)},
        {"deep-binary", test::deepBinaryList(30'000)},
        {"deep-xml", test::deepXmlList(180'000)},
    };
    ASSERT_EQ(files[0].second.size(), 138u);
    for (const auto& [name, bytes] : files)
        test::writeFile(dir / name, bytes);
    // Far past the size limit, and all of it a hole: only reading it would take memory.
    test::writeFile(dir / "sparse", "");
    fs::resize_file(dir / "sparse", std::uintmax_t{512} << 20);

    for (const char* name : {"shared-arrays", "deep-binary", "deep-xml", "sparse"}) {
        SCOPED_TRACE(name);
        const auto read = readInChild(dir / name, dir / (std::string(name) + ".log"));
        EXPECT_EQ(read.status, 0) << read.output;
        EXPECT_EQ(read.verdict, "none") << read.output;
        EXPECT_GT(read.peakKiB, 0) << read.output;
        EXPECT_LT(read.peakKiB, kPeakKiB) << read.output;
    }
}

// An XML dictionary of exactly `size` bytes.
std::string xmlOfSize(std::size_t size) {
    const auto empty = xml("<dict><key>k</key><string></string></dict>");
    return xml("<dict><key>k</key><string>" + std::string(size - empty.size(), 'p') +
               "</string></dict>");
}

TEST(PropertyList, AFileOrTextPastTheSizeLimitHasNoDictionary) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "at-limit", xmlOfSize(bounds::maxBytes));
    test::writeFile(dir / "past-limit", xmlOfSize(bounds::maxBytes + 1));
    EXPECT_TRUE(readPropertyListDictionary(dir / "at-limit"));
    EXPECT_TRUE(propertyListDictionary(xmlOfSize(bounds::maxBytes)));
    EXPECT_FALSE(readPropertyListDictionary(dir / "past-limit"));
    EXPECT_FALSE(propertyListDictionary(xmlOfSize(bounds::maxBytes + 1)));
}

// {key: [text, text, ...]} whose key and `count` texts are all `length` bytes long.
std::string sharedTexts(std::size_t count, std::size_t length) {
    return test::binaryPropertyList(
        {test::binaryDictionary({{1, 2}}, 2), test::binaryText(std::string(length, 'k')),
         test::binaryArray(std::vector<std::size_t>(count, 3), 2),
         test::binaryText(std::string(length, 't'))},
        2);
}

// {"a": [<true/>, ...]} with `count` elements in all, the plist element and the key included.
std::string xmlElements(std::size_t count) {
    std::string trues;
    for (std::size_t i = 4; i < count; ++i)
        trues += "<true/>";
    return xml("<dict><key>a</key><array>" + trues + "</array></dict>");
}

TEST(PropertyList, EachBoundHoldsAtItsValue) {
    struct Case {
        const char* name;
        std::string inside;
        std::string past;
    };
    // The dictionary, its key and the array come before the shared texts.
    const auto texts = bounds::maxValues - 3;
    const Case cases[] = {
        {"binary depth", test::deepBinaryList(256), test::deepBinaryList(257)},
        {"XML depth", test::deepXmlList(256), test::deepXmlList(257)},
        {"values, shared", sharedTexts(texts, 1), sharedTexts(texts + 1, 1)},
        // n levels of shared arrays reach 2^(n+1) + 1 values from 3 + n objects.
        {"values, shared arrays", test::sharedArraysList(15), test::sharedArraysList(16)},
        {"XML elements", xmlElements(bounds::maxValues), xmlElements(bounds::maxValues + 1)},
        {"text, shared", sharedTexts(bounds::maxPayloadBytes / 1024 - 1, 1024),
         sharedTexts(bounds::maxPayloadBytes / 1024, 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(bounds::within(c.inside));
        EXPECT_TRUE(propertyListDictionary(c.inside));
        EXPECT_FALSE(bounds::within(c.past));
        EXPECT_FALSE(propertyListDictionary(c.past));
    }
}

}  // namespace
}  // namespace pivora::platform
