#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pivora-session/SessionClient.hpp"
#include "support/RunProgram.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

TEST(SessionClientRequest, MembersAreWrittenBareOrAsAnObject) {
    struct Case {
        const char* members;
        json expected;
    };
    const Case cases[] = {
        {"", {{"cmd", "x"}}},
        {"  ", {{"cmd", "x"}}},
        {R"("ref": 1, "page": 12)", {{"cmd", "x"}, {"ref", 1}, {"page", 12}}},
        {R"( {"ref": 1})", {{"cmd", "x"}, {"ref", 1}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tools::buildRequest("x", c.members), c.expected) << c.members;
    for (const char* bad : {"ref: 1", R"("ref": )", "[1]", R"("cmd": "state")", R"({"a":1} x)"})
        EXPECT_THROW(tools::buildRequest("x", bad), std::runtime_error) << bad;
}

class SessionClient : public SessionTest {
  protected:
    // The program run from another thread while the session serves it.
    test::ProgramResult run(const std::vector<std::string>& arguments) {
        test::ProgramResult result;
        whileServing([&] { result = test::runProgram(PIVORA_SESSION_PROGRAM, arguments); });
        return result;
    }
    static std::string self() { return std::to_string(::getpid()); }
};

TEST_F(SessionClient, SendsOneRequestAndPrintsTheReply) {
    auto added = run({"hid.add", R"("ref": 7, "properties": {"Product": "Mouse"})"});
    EXPECT_EQ(added.exitStatus, 0) << added.standardError;
    EXPECT_EQ(added.standardOutput, "{\"ok\":true}\n");
    ASSERT_TRUE(session->device(7));

    auto state = run({"--pid", self(), "state"});
    EXPECT_EQ(state.exitStatus, 0) << state.standardError;
    EXPECT_EQ(json::parse(state.standardOutput)["devices"][0]["ref"], 7);

    auto removed = run({"hid.remove", "{\"ref\":", "7}"});  // members may span arguments
    EXPECT_EQ(removed.exitStatus, 0) << removed.standardError;
    auto again = run({"hid.remove", R"("ref": 7)"});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_EQ(json::parse(again.standardOutput)["error"], "unknown ref 7");
}

TEST_F(SessionClient, SaysWhyWhenItCannotAsk) {
    // A socket left by a process that has ended is passed over.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    test::writeFile(home / ("session/control-" + std::to_string(ended) + ".sock"), "");
    EXPECT_EQ(run({"state"}).exitStatus, 0);

    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case usage[] = {
        {{}, "usage: pivora-session"},
        {{"--pid"}, "usage: pivora-session"},
        {{"--pid", "x", "state"}, "usage: pivora-session"},
        {{"state", "\"ref\": "}, "the members are not JSON"},
        {{"--pid", "999999999", "state"}, "no application with pid 999999999"},
    };
    for (const auto& c : usage) {
        auto result = run(c.arguments);
        EXPECT_EQ(result.exitStatus, 2) << c.error;
        EXPECT_THAT(result.standardError, HasSubstr(c.error));
    }

    // pid 1 is always alive, so its socket counts as a second application.
    test::writeFile(home / "session/control-1.sock", "");
    auto several = run({"state"});
    EXPECT_EQ(several.exitStatus, 2);
    EXPECT_THAT(several.standardError, HasSubstr("several applications are running (pids 1, " +
                                                 self() + "); choose one with --pid"));
    EXPECT_EQ(run({"--pid", self(), "state"}).exitStatus, 0);

    std::filesystem::remove(home / "session/control-1.sock");
    HeadlessSession::end();
    auto none = run({"state"});
    EXPECT_EQ(none.exitStatus, 2);
    EXPECT_THAT(none.standardError, HasSubstr("no running application has a control socket in"));
}

}  // namespace
}  // namespace pivora::platform
