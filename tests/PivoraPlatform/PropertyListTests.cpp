#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "PivoraPlatform/PropertyList.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::platform {
namespace {

namespace fs = std::filesystem;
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

}  // namespace
}  // namespace pivora::platform
