#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "PivoraPlatform/OperatingSystem.hpp"
#include "PivoraPlatform/SystemProgram.hpp"
#include "PivoraPlatform/User.hpp"
#include "support/RunProgram.hpp"
#include "support/ScopedEnvironment.hpp"

namespace pivora::platform {
namespace {

std::string versionIdOfThisMachine() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VERSION_ID=")) {
            auto value = line.substr(11);
            if (value.size() >= 2 && value.front() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

TEST(OperatingSystem, VersionComesFromTheReleaseFile) {
    const auto id = versionIdOfThisMachine();
    ASSERT_FALSE(id.empty()) << "this machine has no VERSION_ID";
    EXPECT_EQ(operatingSystemProductVersion(), id);
    EXPECT_EQ(operatingSystemVersion().major, std::stoi(id));
    EXPECT_FALSE(operatingSystemVersionString().empty());
}

TEST(SystemProgram, MapsPathsUnderTheSystemRootAndKeepsTheShell) {
    EXPECT_EQ(systemProgram("/bin/sh"), "/bin/sh");
    EXPECT_EQ(systemProgram("/usr/sbin/spctl"), systemRoot() / "usr/sbin/spctl");
    EXPECT_EQ(systemProgram("/usr/bin/sw_vers"), systemRoot() / "usr/bin/sw_vers");
}

TEST(SystemProgram, SwVersStandInPrintsTheProductVersion) {
    auto result = test::runProgram(systemProgram("/usr/bin/sw_vers"), {"-productVersion"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, versionIdOfThisMachine() + "\n");
    EXPECT_EQ(test::runProgram(systemProgram("/usr/bin/sw_vers"), {"-bogus"}).exitStatus, 1);
}

TEST(User, HomeDirectoryFollowsAnAbsoluteHome) {
    test::ScopedEnvironment env;
    env.set("HOME", "/tmp/somewhere");
    EXPECT_EQ(homeDirectory(), "/tmp/somewhere");
    env.set("HOME", "relative");
    EXPECT_NE(homeDirectory(), "relative");  // falls back to the user database
    EXPECT_TRUE(homeDirectory().is_absolute());
    EXPECT_FALSE(loginName().empty());
}

}  // namespace
}  // namespace pivora::platform
