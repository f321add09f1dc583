// The README as a new user reads it: the by-hand block, taken from README.md and run whole, and
// the table of build settings, held against the settings the build defines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const fs::path kSource = PIVORA_SOURCE_DIR;

// The text of the README from `heading` to the next heading of its level.
std::string section(const std::string& heading) {
    const auto readme = readFile(kSource / "README.md");
    const auto start = readme.find("\n" + heading + "\n");
    if (start == std::string::npos) throw std::runtime_error("README.md has no " + heading);
    const auto end = readme.find("\n## ", start + 1);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The first indented block of a section, without its indentation.
std::vector<std::string> firstBlock(const std::string& text) {
    std::vector<std::string> block;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("    ")) {
            block.push_back(line.substr(4));
        } else if (!block.empty() && !line.empty()) {
            break;
        }
    }
    return block;
}

// The replies the block's comments show: "{...}" with "..." standing for any text.
std::vector<std::string> shownReplies(const std::vector<std::string>& block) {
    std::vector<std::string> replies;
    for (const auto& line : block) {
        const auto comment = line.find("   # ");
        if (comment == std::string::npos) continue;
        const auto brace = line.find('{', comment);
        if (brace != std::string::npos) replies.push_back(line.substr(brace));
    }
    return replies;
}

// Whether `line` is `shown` with each "..." standing for any text.
bool matchesShown(const std::string& line, const std::string& shown) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0;;) {
        const auto dots = shown.find("...", at);
        pieces.push_back(shown.substr(at, dots == std::string::npos ? dots : dots - at));
        if (dots == std::string::npos) break;
        at = dots + 3;
    }
    if (pieces.size() == 1) return line == shown;
    if (!line.starts_with(pieces.front()) || !line.ends_with(pieces.back()) ||
        line.size() < pieces.front().size() + pieces.back().size())
        return false;
    std::size_t at = pieces.front().size();
    const auto end = line.size() - pieces.back().size();
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        at = line.find(pieces[i], at);
        if (at == std::string::npos || at + pieces[i].size() > end) return false;
        at += pieces[i].size();
    }
    return true;
}

// The names "PIVORA_..." that follow each `opening` in `text`, with what comes after the name up
// to the closing parenthesis.
std::vector<std::pair<std::string, std::string>> settingsAfter(const std::string& text,
                                                               const std::string& opening) {
    std::vector<std::pair<std::string, std::string>> found;
    for (auto at = text.find(opening + "PIVORA_"); at != std::string::npos;
         at = text.find(opening + "PIVORA_", at + 1)) {
        const auto start = at + opening.size();
        const auto end = std::min(
            text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", start), text.size());
        const auto close = text.find(')', end);
        found.emplace_back(text.substr(start, end - start), text.substr(end, close - end));
    }
    return found;
}

void writeProgram(const fs::path& path, const std::string& text) {
    writeFile(path, "#!/bin/sh\n" + text);
    fs::permissions(path, fs::perms::owner_all);
}

// Whatever Pivora still runs from the block's folders, once it has failed half-way.
void endLeftovers(const fs::path& temporary) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(temporary, error)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("control-") && name.ends_with(".sock"))
            ::kill(std::stoi(name.substr(8)), SIGKILL);
    }
}

std::set<std::string> entries(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        names.insert(entry.path().lexically_relative(directory).string());
    return names;
}

// Run from a checkout whose build and setup are done: the block's scripts/setup and cmake are
// stand-ins that only note their call, build/ is this build, and the rest is the block's own.
TEST(Readme, TheByHandBlockRunsWholeInFoldersOfItsOwn) {
    const auto block = firstBlock(section("## Driving Pivora by hand"));
    ASSERT_THAT(block, ::testing::Contains("scripts/setup")) << "the block begins the setup";
    std::string script;
    for (const auto& line : block)
        script += line + "\n";

    TemporaryDirectory dir;
    const auto checkout = dir / "checkout", home = dir / "home", temporary = dir / "tmp";
    for (const auto& folder : {checkout / "scripts", dir / "bin", home, temporary})
        fs::create_directories(folder);
    fs::create_directory_symlink(PIVORA_BINARY_DIR, checkout / "build");
    fs::create_symlink(kSource / "scripts/show-menu", checkout / "scripts/show-menu");
    writeProgram(checkout / "scripts/setup", "echo setup >>\"" + (dir / "calls").string() + "\"\n");
    writeProgram(dir / "bin/cmake", "echo cmake \"$@\" >>\"" + (dir / "calls").string() + "\"\n");
    writeFile(dir / "block.sh", script);
    const auto before = entries(checkout);

    const char* path = std::getenv("PATH");
    ScopedEnvironment environment;
    environment.set("HOME", home.string())
        .set("TMPDIR", temporary.string())
        .set("PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"))
        .unset("PIVORA_SESSION_DIR");
    const auto result = runProgram(
        "/bin/bash", {"-e", "-u", "-o", "pipefail", (dir / "block.sh").string()}, checkout);
    endLeftovers(temporary);

    ASSERT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(readFile(dir / "calls"),
              "setup\n"
              "cmake --preset release\n"
              "cmake --build --preset release --target PivoraBundle pivora-session\n");
    const auto output = result.standardOutput;
    EXPECT_THAT(output, HasSubstr("\"fields\":{\"11\":1,")) << "the scroll comes back negated";
    EXPECT_THAT(output, HasSubstr("\n  Wheel Mouse \u2014 Traditional  \u25b8")) << "the menu";
    EXPECT_THAT(output, HasSubstr("tapRunning=true devices=[\"Wheel Mouse\"]")) << "status.txt";
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (const auto& shown : shownReplies(block)) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return matchesShown(line, shown); }))
            << "the README shows " << shown << ", the block printed:\n"
            << output;
    }
    // The application quit, and the block left nothing behind, in HOME, the temporary folders or
    // the checkout.
    EXPECT_THAT(entries(home), IsEmpty());
    EXPECT_THAT(entries(temporary), IsEmpty());
    EXPECT_EQ(entries(checkout), before);
}

// Every PIVORA_ cache setting of the build's CMake files, and nothing else, is in the table.
TEST(Readme, TheSettingsTableNamesEverySettingOfTheBuild) {
    std::set<std::string> defined;
    auto scan = [&](const fs::path& file) {
        const auto text = readFile(file);
        for (const char* opening : {"option(", "find_program("})
            for (const auto& [name, rest] : settingsAfter(text, opening))
                defined.insert(name);
        for (const auto& [name, rest] : settingsAfter(text, "set("))
            if (rest.find(" CACHE") != std::string::npos) defined.insert(name);
    };
    scan(kSource / "CMakeLists.txt");
    for (const char* folder : {"cmake", "src", "tests", "tools", "bench", "fuzz"})
        for (const auto& entry : fs::recursive_directory_iterator(kSource / folder))
            if (entry.path().filename() == "CMakeLists.txt" || entry.path().extension() == ".cmake")
                scan(entry.path());
    ASSERT_THAT(defined, ::testing::Contains("PIVORA_BUILD_TESTS"));

    std::set<std::string> listed;
    std::istringstream in(section("## Build settings"));
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("| `")) continue;
        const auto first = line.substr(0, line.find(" | "));
        for (const auto& [name, rest] : settingsAfter(first, "`")) {
            if (rest.starts_with("`")) listed.insert(name);
        }
    }
    EXPECT_EQ(listed, defined);
}

}  // namespace
}  // namespace pivora::test
