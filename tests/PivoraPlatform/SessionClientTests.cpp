/*
 * Runs the command line client as a separate program against a session hosted in this test
 * process, and checks its output, its messages and its exit status. The session answers from the
 * main loop, so the client is started on another thread while the test's thread serves it. The
 * client finds a session through files named after a pid in the session directory; several tests
 * plant or leave such files to see how live, ended and unreaped processes are told apart. The last
 * tests look at the files themselves: who clears them away and in which order they appear.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pivora-session/SessionClient.hpp"
#include "support/RunProgram.hpp"
#include "support/ServerProcess.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(SessionClientRequest, MembersAreWrittenBareOrAsAnObject) {
    struct Case {
        const char* members;
        json expected;
    };
    // Blank text gives the bare command, and members with or without braces give the same kind of
    // object.
    const Case cases[] = {
        {"", {{"cmd", "x"}}},
        {"  ", {{"cmd", "x"}}},
        {R"("ref": 1, "page": 12)", {{"cmd", "x"}, {"ref", 1}, {"page", 12}}},
        {R"( {"ref": 1})", {{"cmd", "x"}, {"ref", 1}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tools::buildRequest("x", c.members), c.expected) << c.members;
    // Refused in turn: a key without quotes, a key without a value, an array, a second "cmd", and
    // text after the closing brace.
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
    // The session lives in this process, so its pid is the one --pid has to name.
    static std::string self() { return std::to_string(::getpid()); }
};

TEST_F(SessionClient, SendsOneRequestAndPrintsTheReply) {
    auto added = run({"hid.add", R"("ref": 7, "properties": {"Product": "Mouse"})"});
    EXPECT_EQ(added.exitStatus, 0) << added.standardError;
    EXPECT_EQ(added.standardOutput, "{\"ok\":true}\n");
    ASSERT_TRUE(session->device(7));

    auto state = run({"--pid", self(), "state"});
    EXPECT_EQ(state.exitStatus, 0) << state.standardError;
    // The device added by the first program run is still there for the second, since the session
    // outlives each client.
    EXPECT_EQ(json::parse(state.standardOutput)["devices"][0]["ref"], 7);

    auto removed = run({"hid.remove", "{\"ref\":", "7}"});  // members may span arguments
    EXPECT_EQ(removed.exitStatus, 0) << removed.standardError;
    auto again = run({"hid.remove", R"("ref": 7)"});
    // Status 1 means the session answered with an error, and the reply still goes to standard
    // output. Status 2 is used when no answer could be had, and 3 when an --until condition stayed
    // unmet.
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_EQ(json::parse(again.standardOutput)["error"], "unknown ref 7");
}

TEST_F(SessionClient, SaysWhyWhenItCannotAsk) {
    // A socket left by a process that has ended is passed over.
    const pid_t ended = ::fork();
    // _exit skips the exit handlers and buffered output the child copied from the test program.
    // The parent then reaps the child, without which its pid would still exist.
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // An empty plain file will do, because the pid in its name already rules it out.
    test::writeFile(home / ("session/control-" + std::to_string(ended) + ".sock"), "");
    EXPECT_EQ(run({"state"}).exitStatus, 0);

    // pid 1 is always alive, so its socket counts as a second application.
    test::writeFile(home / "session/control-1.sock", "");
    auto several = run({"state"});
    EXPECT_EQ(several.exitStatus, 2);
    // With two candidates the client does not pick one; it lists the pids in ascending order and
    // asks for --pid.
    EXPECT_THAT(several.standardError, HasSubstr("several applications are running (pids 1, " +
                                                 self() + "); choose one with --pid"));
    EXPECT_EQ(run({"--pid", self(), "state"}).exitStatus, 0);
    // Its file takes no connection: the process that made it is not the one holding pid 1 now.
    auto refused = run({"--pid", "1", "state"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_THAT(refused.standardError,
                HasSubstr("the application that made it has ended, and pid 1 now belongs to "
                          "another process"));

    std::filesystem::remove(home / "session/control-1.sock");
    // Now the ended process's file is the one left in the directory, so the message can name that
    // pid as the reason nothing is running.
    HeadlessSession::end();
    const auto directory = (home / "session").string();
    auto none = run({"state"});
    EXPECT_EQ(none.exitStatus, 2);
    EXPECT_EQ(none.standardError, "pivora-session: no application is running in " + directory +
                                      ": pid " + std::to_string(ended) +
                                      " has ended and left a control socket behind\n");
    // Naming the ended pid outright gives a different message from the search above, though the
    // status is the same.
    auto gone = run({"--pid", std::to_string(ended), "state"});
    EXPECT_EQ(gone.exitStatus, 2);
    EXPECT_EQ(gone.standardError,
              "pivora-session: the application with pid " + std::to_string(ended) +
                  " has ended; its control socket was left behind in " + directory + "\n");
    // With the last file removed there is no pid left to mention, so the message stops at the
    // directory.
    std::filesystem::remove(home / ("session/control-" + std::to_string(ended) + ".sock"));
    auto missing = run({"state"});
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_EQ(missing.standardError,
              "pivora-session: no application is running in " + directory + "\n");
}

TEST_F(SessionClient, EachUsageMistakeIsSaidInOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"--pid"}, "--pid needs a process id"},
        {{"--pid", "abc", "state"}, "--pid needs a process id (a number above 0), not \"abc\""},
        {{"--pid", "0", "state"}, "not \"0\""},
        {{"--frobnicate", "state"}, "unknown option \"--frobnicate\""},
        {{"--timeout", "soon", "state"}, "--timeout needs a number of seconds above 0"},
        {{"--timeout", "0", "state"}, "not \"0\""},
        {{"--timeout"}, "--timeout needs a number of seconds"},
        {{"--until", "taps", "state"}, "--until needs a JSON pointer into the reply"},
        {{"--until", "/taps/~9", "state"}, "is not a JSON pointer"},
        {{"--until", "/ok=yes", "state"}, "\"yes\" is not JSON"},
        {{"state", "\"ref\": "}, "the members are not JSON"},
        {{"state", R"("cmd": "menu")"}, "give the command only once"},
    };
    // The fixture's session is up during these runs, so status 2 comes from the arguments and not
    // from a missing application.
    for (const auto& c : cases) {
        auto result = run(c.arguments);
        EXPECT_EQ(result.exitStatus, 2) << c.problem;
        EXPECT_EQ(result.standardOutput, "") << c.problem;
        EXPECT_THAT(result.standardError, HasSubstr(c.problem));
        EXPECT_THAT(result.standardError, ::testing::StartsWith("pivora-session: "));
        EXPECT_THAT(result.standardError,
                    ::testing::EndsWith("(pivora-session --help shows the usage)\n"));
        EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1)
            << result.standardError;
    }
}

TEST_F(SessionClient, HelpListsEveryCommandWithItsMembers) {
    for (const char* option : {"--help", "-h"}) {
        // The help option wins over the command after it: the usage is printed with status 0 and
        // no reply appears.
        auto help = run({option, "state"});
        EXPECT_EQ(help.exitStatus, 0);
        EXPECT_EQ(help.standardError, "");
        EXPECT_THAT(help.standardOutput, ::testing::StartsWith("usage: pivora-session"));
        // Joined back into one line, each command's texts read as the session lists them.
        std::string joined;
        // Undoes the wrapping of long texts: each line that is not blank loses its indent and is
        // appended after one space, so "  a" followed by "      b" becomes " a b".
        std::istringstream lines(help.standardOutput);
        for (std::string line; std::getline(lines, line);) {
            const auto text = line.find_first_not_of(' ');
            if (text != std::string::npos) joined += " " + line.substr(text);
        }
        for (const auto& command : kSessionCommands) {
            const auto members = command.members.empty() ? "(no members)" : command.members;
            EXPECT_THAT(joined,
                        HasSubstr(" " + std::string(command.name) + "  " + std::string(members)))
                << command.name;
            EXPECT_THAT(joined, HasSubstr(std::string(command.effect))) << command.name;
        }
        // These are looked up in the output as printed, since the line break and the two-space
        // indent are what show that an option starts a line of its own.
        for (const char* option : {"--pid N", "--wait", "--until POINTER[=VALUE]", "--timeout S"})
            EXPECT_THAT(help.standardOutput, HasSubstr("\n  " + std::string(option) + "  "));
    }
    auto version = run({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.standardOutput, "pivora-session " PIVORA_VERSION "\n");
}

TEST_F(SessionClient, ServesEveryListedCommandAndNoOther) {
    for (const auto& command : kSessionCommands) {
        // The extra member may well draw an error of its own. What counts is that the error, or
        // the empty text used when there is none, does not say the command is unknown.
        const auto reply = perform({{"cmd", command.name}, {"noSuchMember", 1}});
        EXPECT_THAT(reply.value("error", ""), ::testing::Not(HasSubstr("unknown command")))
            << command.name;
    }
    EXPECT_EQ(perform({{"cmd", "hid.list"}})["error"], "unknown command \"hid.list\"");
    // This name gets an answer other than "unknown command": it is recognised but cannot be used
    // in this session.
    EXPECT_EQ(perform({{"cmd", "quit"}})["error"], "not available");
}

TEST_F(SessionClient, WaitsUntilTheReplyMeetsEveryCondition) {
    // The block runs on the main loop while the client below is being served, so early replies
    // hold no device and the client has to ask again. The session is looked up when the block
    // runs, as it might have ended by then.
    RunLoop::main().postAfter(300ms, [] {
        if (auto* current = HeadlessSession::current())
            current->addDevice(7, json::object(), std::nullopt);
    });
    // Both conditions have to hold in the same reply. The first compares the value at the pointer
    // with 7, the second gives a pointer without a value.
    auto met = run({"--until", "/devices/0/ref=7", "--until", "/ok", "state"});
    EXPECT_EQ(met.exitStatus, 0) << met.standardError;
    EXPECT_EQ(json::parse(met.standardOutput)["devices"][0]["ref"], 7);

    // Index 1 is a second device, and just one was added, so the condition cannot come true within
    // 0.2 s.
    auto unmet = run({"--timeout", "0.2", "--until", "/devices/1/ref=8", "state"});
    EXPECT_EQ(unmet.exitStatus, 3);
    EXPECT_EQ(json::parse(unmet.standardOutput)["devices"].size(), 1u) << "the last reply";
    EXPECT_EQ(unmet.standardError,
              "pivora-session: after 0.200 s, --until /devices/1/ref=8 still does not hold\n");

    // --wait outlasts an application that is not there yet; without it the client gives up.
    HeadlessSession::end();
    EXPECT_EQ(run({"state"}).exitStatus, 2);
    // The fixture's pointer is set again because the session it pointed to has ended. The new one
    // starts while the waiting client is running.
    RunLoop::main().postAfter(300ms, [&] { session = &HeadlessSession::start(); });
    auto waited = run({"--wait", "state"});
    EXPECT_EQ(waited.exitStatus, 0) << waited.standardError;
    HeadlessSession::end();
    auto late = run({"--wait", "--timeout", "0.1", "state"});
    EXPECT_EQ(late.exitStatus, 2);
    EXPECT_THAT(late.standardError, HasSubstr("no application is running in"));
    EXPECT_THAT(late.standardError, HasSubstr("(waited 0.100 s)"));
}

// A session killed outright leaves its socket and executable link behind; the client says it has
// ended, and the next session in the directory clears them away.
TEST(SessionLeftovers, AKilledApplicationIsToldApartAndClearedAway) {
    test::TemporaryDirectory home;
    test::ScopedEnvironment env;
    // Set before the probe is started, so the probe, the client and the session started later in
    // this process all use the same directory.
    env.set("HOME", home.path().string()).set("PIVORA_SESSION_DIR", (home / "session").string());
    test::ServerProcess probe(APP_PROBE, {}, home / "probe.log");
    const auto name = "control-" + std::to_string(probe.pid());
    const auto socket = home / "session" / (name + ".sock");
    const auto link = home / "session" / (name + ".exe");
    // Seeing the socket is enough to know the link exists too, because the link is made before it.
    probe.waitUntil([&] { return std::filesystem::exists(socket); }, "the probe's socket");
    ::kill(probe.pid(), SIGKILL);
    // SIGKILL is 9, so the status is 137. Getting a status also means the process has been reaped,
    // which the client's "has ended" depends on.
    EXPECT_EQ(probe.stop(), 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::is_socket(socket));
    ASSERT_TRUE(std::filesystem::is_symlink(link));

    const auto told = test::runProgram(PIVORA_SESSION_PROGRAM, {"state"});
    EXPECT_EQ(told.exitStatus, 2);
    EXPECT_THAT(told.standardError, HasSubstr("pid " + std::to_string(probe.pid()) +
                                              " has ended and left a control socket behind"));

    // A process that has ended but is not reaped still exists: its files stay, as does a live
    // one's.
    const pid_t zombie = ::fork();
    // Left unreaped until the end of the test, so its pid stays taken while the next session does
    // its clearing.
    if (zombie == 0) ::_exit(0);
    const auto zombieName = "control-" + std::to_string(zombie);
    for (const auto& kept :
         {zombieName + ".sock", zombieName + ".exe", std::string("control-1.sock")})
        test::writeFile(home / "session" / kept, "");
    HeadlessSession::start();
    HeadlessSession::end();
    // symlink_status looks at the entry itself. A plain exists would follow the link and answer
    // for the program it points to.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    for (const auto& kept :
         {zombieName + ".sock", zombieName + ".exe", std::string("control-1.sock")})
        EXPECT_TRUE(std::filesystem::exists(home / "session" / kept)) << kept;
    ::waitpid(zombie, nullptr, 0);
}

// Whoever finds a session's socket finds its executable link beside it: the link is made first.
TEST(SessionLeftovers, TheLinkIsMadeBeforeTheSocket) {
    test::TemporaryDirectory home;
    test::ScopedEnvironment env;
    const auto directory = home / "session";
    env.set("HOME", home.path().string()).set("PIVORA_SESSION_DIR", directory.string());
    // A watch needs an existing directory, so it is made here and not left to the session.
    std::filesystem::create_directory(directory);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
    // Without the nonblocking flag the last read below would wait for ever; with it, read fails
    // once the events are used up and the loop ends.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Creation events cover the link and the bound socket, and the moved-to event covers the
    // rename to the final name.
    ASSERT_GE(::inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    HeadlessSession::start();
    HeadlessSession::end();

    std::vector<std::string> created;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        // One read can return several records of different lengths, packed one behind the other.
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // The name field is padded with null bytes, so it is read as a C string that stops at
            // the first one. An event without a name has length 0.
            if (event.len) created.emplace_back(buffer + at + sizeof event);
            // The length includes the padding: a 16-byte header with a 32-byte name field moves on
            // by 48.
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    ::close(watch);
    const auto pid = ::getpid();
    const auto socket = HeadlessSession::socketName(pid);
    // The socket is bound under a staging name and renamed into place.
    EXPECT_EQ(created,
              (std::vector{HeadlessSession::executableLinkName(pid), "." + socket, socket}));
}

}  // namespace
}  // namespace pivora::platform
