/*
 * Checks how a bundle reads its Info.plist and how a running program finds its main bundle. The
 * reading tests write property lists into temporary directories and query Bundle objects in this
 * process. The main bundle depends on where the executable lies, so those tests copy a small probe
 * program into place, run it and compare the path and identifier it prints.
 */
#include <gtest/gtest.h>

#include "PivoraPlatform/Bundle.hpp"
#include "support/RunProgram.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Covers a string, a boolean, an integer and an array that mixes a string with a real number, so
// the conversion to JSON is tried on each of them.
constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.example.Probe</string>
	<key>CFBundleShortVersionString</key>
	<string>2.3.4</string>
	<key>LSUIElement</key>
	<true/>
	<key>Count</key>
	<integer>7</integer>
	<key>List</key>
	<array><string>a</string><real>1.5</real></array>
</dict>
</plist>
)";

TEST(Bundle, ReadsInfoPlistValuesOfEveryType) {
    test::TemporaryDirectory dir;
    writeFile(dir / "Probe.app/Contents/Info.plist", kInfoPlist);
    Bundle bundle(dir / "Probe.app");
    EXPECT_EQ(bundle.infoString("CFBundleIdentifier"), "com.example.Probe");
    EXPECT_EQ(bundle.infoString("CFBundleShortVersionString"), "2.3.4");
    EXPECT_EQ(bundle.infoValue("LSUIElement"), nlohmann::json(true));
    EXPECT_EQ(bundle.infoValue("Count"), nlohmann::json(7));
    EXPECT_EQ(bundle.infoValue("List"), nlohmann::json::parse(R"(["a", 1.5])"));
    // infoString is empty for a value of another type; the integer is not turned into "7".
    // infoValue returns the same key as a number.
    EXPECT_FALSE(bundle.infoString("Count"));  // not a string
    EXPECT_FALSE(bundle.infoValue("Missing"));
}

TEST(Bundle, MissingOrDamagedInfoPlistGivesNoValues) {
    test::TemporaryDirectory dir;
    // Constructing a bundle for a path that does not exist does not fail; the lookup simply finds
    // nothing.
    EXPECT_FALSE(Bundle(dir / "None.app").infoValue("CFBundleIdentifier"));
    // The text breaks off inside the key element, and even the key that was begun gives no value.
    writeFile(dir / "Bad.app/Contents/Info.plist", "<plist><dict><key>x");
    EXPECT_FALSE(Bundle(dir / "Bad.app").infoValue("x"));
}

TEST(Bundle, MainBundleIsFoundFromAnExecutableInsideABundle) {
    test::TemporaryDirectory dir;
    const auto app = dir / "Probe.app";
    writeFile(app / "Contents/Info.plist", kInfoPlist);
    fs::create_directories(app / "Contents/MacOS");
    fs::copy_file(BUNDLE_PROBE, app / "Contents/MacOS/Probe");

    auto result = test::runProgram(app / "Contents/MacOS/Probe", {});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // The bundle is the .app directory three levels above the executable, and the identifier comes
    // from its property list.
    EXPECT_EQ(result.standardOutput, app.string() + "\ncom.example.Probe\n");
}

TEST(Bundle, MainBundleOfAProgramOutsideABundleIsItsDirectory) {
    test::TemporaryDirectory dir;
    fs::copy_file(BUNDLE_PROBE, dir / "probe");
    auto result = test::runProgram(dir / "probe", {});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // Without a surrounding bundle the path is the program's own directory, and "(none)" is the
    // probe's fallback for a missing identifier.
    EXPECT_EQ(result.standardOutput, dir.path().string() + "\n(none)\n");
}

}  // namespace
}  // namespace pivora::platform
