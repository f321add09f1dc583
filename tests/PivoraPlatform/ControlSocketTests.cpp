/*
 * Drives a headless session through its control socket and compares the JSON replies with what the
 * session, its event tap and its HID manager then show. Client code runs in a lambda passed to
 * whileServing, on a thread of its own, and stores replies in locals that the test checks once
 * whileServing has returned. The tests share the fixture's session pointer, its home directory and
 * PIVORA_SESSION_DIR. A test that needs another directory ends the running session first, sets the
 * variable, then starts a new one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PivoraPlatform/EventTap.hpp"
#include "PivoraPlatform/HIDManager.hpp"
#include "PivoraPlatform/RunLoopSource.hpp"
#include "pivora-session/SessionClient.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using tools::ControlConnection;

class ControlSocket : public SessionTest {
  protected:
    // One request over a connection of its own, from another thread.
    json ask(const json& request) {
        // The lambda writes to this local by reference, so whileServing must not return before the
        // lambda has finished.
        json reply;
        whileServing([&] {
            ControlConnection connection(session->socketPath());
            // dump() without an indent writes no raw newline, and escapes one inside text, so the
            // request stays a single line.
            reply = json::parse(connection.request(request.dump()));
        });
        return reply;
    }
};

// A tap that negates line delta 1, and a HID manager that records what reaches it.
struct Peers {
    // Receives the Peers object through the untyped user pointer and hands back the same event,
    // changed in place. A line delta of 3 in field 11 comes out as -3, and the other fields keep
    // their values.
    static Event* negate(EventType type, Event* event, void* self) {
        static_cast<Peers*>(self)->tapTypes.push_back(type);
        // Disable notices come through this callback too, although the mask names scroll events
        // only. They are recorded above but must not be edited as if they were scrolls.
        if (type == EventType::scrollWheel)
            event->setIntegerValueField(11, -event->integerValueField(11));
        return event;
    }
    // Appends without looking for duplicates, so a second notice for the same device would show up
    // in the size of the list.
    static void matched(void* self, const HIDDeviceRef& device) {
        static_cast<Peers*>(self)->devices.push_back(device);
    }
    static void removed(void* self, const HIDDeviceRef&) { ++static_cast<Peers*>(self)->removals; }
    static void value(void* self, const HIDDeviceRef&, const HIDValue& value) {
        static_cast<Peers*>(self)->values.push_back(value.integerValue());
    }

    // The callbacks keep a raw pointer to this object, so it must stay at its address and outlive
    // their delivery. Tests make it a local, declared before whileServing is called.
    explicit Peers(HeadlessSession& session) {
        // Both permissions are set before the tap is created and the manager opened, so neither
        // step depends on the values the session started with.
        session.perform({{"cmd", "system"}, {"accessibility", true}, {"inputMonitoring", true}});
        // The tap must be one that may alter events, or the negated delta would not show in the
        // reply to a scroll request.
        tap = EventTap::create(EventTapLocation::session, EventTapPlacement::headInsert,
                               EventTapOptions::defaultTap, eventMaskBit(EventType::scrollWheel),
                               &negate, this);
        source = tap->createRunLoopSource(0);
        source->addTo(RunLoop::main());
        manager = HIDManager::create();
        // The callbacks are registered before open(), so that a device matched on opening would
        // not be missed.
        manager->registerDeviceMatchingCallback(&matched, this);
        manager->registerDeviceRemovalCallback(&removed, this);
        manager->registerInputValueCallback(&value, this);
        manager->scheduleWithRunLoop(RunLoop::main());
        // ASSERT_EQ cannot be used in a constructor, because it expands to a return statement with
        // a value of type void.
        EXPECT_EQ(manager->open(), kIOReturnSuccess);
    }

    // Shared ownership keeps the tap, its source and the manager alive at least as long as this
    // object.
    std::shared_ptr<EventTap> tap;
    std::shared_ptr<RunLoopSource> source;
    std::shared_ptr<HIDManager> manager;
    std::vector<EventType> tapTypes;
    std::vector<HIDDeviceRef> devices;
    int removals = 0;
    std::vector<std::int64_t> values;
};

TEST_F(ControlSocket, SocketIsPrivateToTheUserAndRemovedAtTheEnd) {
    struct stat info {};
    ASSERT_EQ(::stat(session->socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Masking with 0777 drops the file-type bits, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home / "session").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The process id in the name keeps two processes that share a session directory from using the
    // same socket path.
    EXPECT_EQ(session->socketPath().filename(), "control-" + std::to_string(::getpid()) + ".sock");

    // The path is copied before end(), because the session pointer must not be used afterwards.
    const auto path = session->socketPath();
    HeadlessSession::end();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_THROW(ControlConnection{path}, std::runtime_error);
}

TEST_F(ControlSocket, StartFailsClearlyWhereNoSocketCanBe) {
    // The fixture's session is still running, and a second start would fail for that reason
    // instead of the one under test.
    HeadlessSession::end();
    test::writeFile(home / "plain-file", "");
    // A plain file stands where the first directory should be. The second name, 120 characters
    // long, is valid for a directory, but the socket path inside it exceeds the roughly 100 bytes
    // a Unix socket address can hold, so that start fails one step later.
    const std::pair<std::string, std::string> cases[] = {
        {(home / "plain-file").string(), "cannot create the session directory"},
        {(home / std::string(120, 'd')).string(), "cannot open the control socket"},
    };
    for (const auto& [dir, error] : cases) {
        env.set("PIVORA_SESSION_DIR", dir);
        try {
            HeadlessSession::start();
            ADD_FAILURE() << dir;
        } catch (const std::runtime_error& failure) {
            EXPECT_THAT(failure.what(), HasSubstr(error));
        }
        EXPECT_FALSE(HeadlessSession::current());
        // The plain file is skipped here. The check matters for the long name, where the directory
        // may exist by the time the socket fails.
        if (std::filesystem::is_directory(dir)) {
            EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a failed start leaves nothing behind";
        }
    }
    env.set("PIVORA_SESSION_DIR", (home / "session").string());
    // The fixture's pointer went stale at end(), so it is set again for the new session.
    session = &HeadlessSession::start();
    EXPECT_THROW(HeadlessSession::start(), std::runtime_error) << "one session a process";
}

TEST_F(ControlSocket, StartRefusesADirectoryThatOthersCouldChange) {
    HeadlessSession::end();
    namespace fs = std::filesystem;
    // create_directory applies the umask, so chmod follows to give exactly the mode asked for,
    // including the sticky bit.
    auto made = [&](const char* name, mode_t mode) {
        const auto dir = home / name;
        fs::create_directory(dir);
        EXPECT_EQ(::chmod(dir.c_str(), mode), 0);
        return dir;
    };
    // Someone else's directory: one of root's when tests run as a user, else one given away.
    fs::path foreign = "/";
    if (::geteuid() == 0) {
        // Root owns "/", so a root run needs a directory handed to another user id, which takes
        // root's rights. Mode 0700 leaves ownership as the only ground for refusal.
        foreign = made("foreign", 0700);
        EXPECT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    // Either write bit is enough: 0770 has only the group's (0020) and 0703 only the others'
    // (0002). In 01777 the sticky bit does not excuse the write bits.
    const std::pair<fs::path, std::string> refused[] = {
        {made("open", 0777), "writable by group or others (mode 0777)"},
        {made("group", 0770), "writable by group or others (mode 0770)"},
        {made("others", 0703), "writable by group or others (mode 0703)"},
        {made("sticky", 01777), "writable by group or others (mode 1777)"},
        {foreign, "not owned by this user"},
    };
    for (const auto& [dir, reason] : refused) {
        env.set("PIVORA_SESSION_DIR", dir.string());
        try {
            HeadlessSession::start();
            ADD_FAILURE() << dir;
        } catch (const std::runtime_error& failure) {
            EXPECT_THAT(failure.what(), HasSubstr("unsafe session directory " + dir.string()));
            EXPECT_THAT(failure.what(), HasSubstr(reason));
        }
        EXPECT_FALSE(HeadlessSession::current());
        // The refusal has to come before the socket is created, or at least leave none behind.
        EXPECT_FALSE(fs::exists(dir / ("control-" + std::to_string(::getpid()) + ".sock")));
    }

    // The user's own directory that nobody else may write to is used as it is.
    for (mode_t mode : {0700, 0755}) {
        // 0755 lets others read but has neither of the write bits in 0022, so it is accepted just
        // as 0700 is.
        const auto dir = made(mode == 0700 ? "private" : "readable", mode);
        env.set("PIVORA_SESSION_DIR", dir.string());
        session = &HeadlessSession::start();
        EXPECT_EQ(session->stateDirectory(), dir);
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        // The wider mask takes in the set-id and sticky bits too, which shows that start left the
        // mode of an existing directory alone.
        EXPECT_EQ(info.st_mode & 07777, mode);
        // Ending here lets the next round, and the start after the loop, run without meeting a
        // live session.
        HeadlessSession::end();
    }

    // One the session makes is private whatever the umask.
    const mode_t umask = ::umask(0);
    env.set("PIVORA_SESSION_DIR", (home / "new/nested/session").string());
    session = &HeadlessSession::start();
    ::umask(umask);
    struct stat info {};
    ASSERT_EQ(::stat((home / "new/nested/session").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(ControlSocket, ACommandMayEndTheSession) {
    session->provideCommand("quit", [](const json&) {
        // The handler ends the session that is running it, so the object returned below has no
        // connection left to go out on.
        HeadlessSession::end();
        return json::object();
    });
    bool closed = false;
    whileServing([&] {
        ControlConnection connection(session->socketPath());
        try {
            // No reply arrives before the connection closes, and request() reports that by
            // throwing.
            connection.request(R"({"cmd": "quit"})");
        } catch (const std::runtime_error&) {
            closed = true;
        }
    });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(HeadlessSession::current());
}

TEST_F(ControlSocket, EveryCommandOverOneConnection) {
    Peers peers(*session);
    std::vector<json> replies;
    // The order matters: the device is added before its value is sent, and the tap is disabled
    // before "state" is read. "hid.remove" comes after "state", so the device is still listed
    // there.
    const std::vector<json> requests = {
        {{"cmd", "hid.add"},
         {"ref", 1},
         {"properties", {{"Product", "Wheel Mouse"}, {"VendorID", 1133}}},
         {"elements", {{1, 0x30}, {1, 0x38}}}},
        {{"cmd", "hid.value"}, {"ref", 1}, {"page", 1}, {"usage", 0x38}, {"value", -1}},
        {{"cmd", "scroll"}, {"fields", {{"11", 3}, {"96", -7}}}, {"doubles", {{"93", 1.5}}}},
        {{"cmd", "input"}, {"type", 5}},
        {{"cmd", "tap.disable"}, {"reason", "user input"}},
        {{"cmd", "state"}},
        {{"cmd", "hid.remove"}, {"ref", 1}},
        {{"cmd", "system"}, {"inputMonitoring", false}},
        {{"cmd", "menu"}},
        {{"cmd", "menu.click"}, {"path", {"Quit Pivora"}}},
        {{"cmd", "quit"}},
    };
    whileServing([&] {
        ControlConnection connection(session->socketPath());
        for (const auto& request : requests)
            replies.push_back(json::parse(connection.request(request.dump())));
    });
    // Stops the test here if a reply is missing, since the checks below index the list directly.
    ASSERT_EQ(replies.size(), requests.size());
    // Requests 0 to 7 succeed. The last three, "menu", "menu.click" and "quit", are refused and
    // checked further down.
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(replies[i]["ok"], true) << requests[i] << " -> " << replies[i];

    EXPECT_EQ(replies[1]["delivered"], 1);
    // The reply shows the event after the tap: field 11 went from 3 to -3, while field 96 passed
    // through unchanged.
    EXPECT_EQ(replies[2]["fields"], json({{"11", -3}, {"96", -7}}));
    EXPECT_EQ(replies[2]["doubles"], json({{"93", 1.5}}));
    EXPECT_EQ(replies[4]["notified"], 1);

    const auto& state = replies[5];
    EXPECT_EQ(state["accessibility"], true);
    EXPECT_EQ(state["hidManagerOpen"], true);
    ASSERT_EQ(state["taps"].size(), 1u);
    EXPECT_EQ(state["taps"][0]["enabled"], false) << "nothing re-enabled it";
    // 0x400000 is 1 shifted left by 22, the bit for scroll events.
    EXPECT_EQ(state["taps"][0]["mask"], 0x400000);
    ASSERT_EQ(state["devices"].size(), 1u);
    EXPECT_EQ(state["devices"][0]["properties"]["Product"], "Wheel Mouse");
    // The request gave no "usages", so this pair is the one the session fills in.
    EXPECT_EQ(state["devices"][0]["usages"], json({{1, 2}}));
    EXPECT_EQ(state["devices"][0]["matched"], true);
    // JSON object keys are text, so event types appear as "5", the one sent by "input", and "22",
    // the scroll.
    EXPECT_TRUE(state["idleSeconds"].contains("5"));
    EXPECT_TRUE(state["idleSeconds"].contains("22"));

    EXPECT_EQ(replies[7]["inputMonitoring"], false);
    // The "system" request named only inputMonitoring, so accessibility keeps the value that Peers
    // set.
    EXPECT_EQ(replies[7]["accessibility"], true);
    // No status item here, and no application object to quit.
    EXPECT_EQ(replies[8], json({{"ok", false}, {"error", "no status item has a menu"}}));
    EXPECT_EQ(replies[9], json({{"ok", false}, {"error", "no status item has a menu"}}));
    EXPECT_EQ(replies[10], json({{"ok", false}, {"error", "not available"}}));

    ASSERT_EQ(peers.devices.size(), 1u);
    EXPECT_EQ(peers.removals, 1);
    EXPECT_EQ(peers.values, std::vector<std::int64_t>{-1});
    // The type 5 input is absent because the tap's mask leaves it out. The disable notice arrives
    // regardless of the mask.
    EXPECT_EQ(peers.tapTypes,
              (std::vector<EventType>{EventType::scrollWheel, EventType::tapDisabledByUserInput}));
}

TEST_F(ControlSocket, ProvidedCommandsAnswerInPlaceOfNotAvailable) {
    // Built-in names are refused with a false result, so a handler cannot replace them.
    for (const char* builtIn : {"state", "menu", "menu.click", "alert.answers"})
        EXPECT_FALSE(session->provideCommand(builtIn, [](const json&) { return json::object(); }));
    EXPECT_EQ(ask({{"cmd", "quit"}})["error"], "not available");
    EXPECT_TRUE(session->provideCommand("quit", [](const json& request) -> json {
        // size() counts "cmd" as well, so a bare request has size 1 and the one with "x" has 2.
        // The text of the exception becomes the "error" of the reply.
        if (request.size() > 1) throw std::runtime_error("no members");
        return json{{"quitting", true}};
    }));
    // "ok" is added to the object that the handler returned.
    EXPECT_EQ(ask({{"cmd", "quit"}}), json({{"ok", true}, {"quitting", true}}));
    EXPECT_EQ(ask({{"cmd", "quit"}, {"x", 1}}), json({{"ok", false}, {"error", "no members"}}));
    // A null handler withdraws the command, and the name answers as it did before one was
    // provided.
    EXPECT_TRUE(session->provideCommand("quit", nullptr));
    EXPECT_EQ(ask({{"cmd", "quit"}})["error"], "not available");
}

TEST_F(ControlSocket, MalformedLinesGetAnErrorAndTheConnectionStaysUsable) {
    // Several cases look almost valid. A lone 0xff byte is not UTF-8, a NUL does not end the line
    // so the text after it still counts, and 100 nested brackets are correct JSON but exceed the
    // limit of 64.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "malformed request: not JSON"},
        {"not json", "malformed request: not JSON"},
        {"{\"cmd\": \"state\"", "malformed request: not JSON"},
        {"\"\xff\"", "malformed request: not JSON"},
        {std::string("{\"cmd\": \"state\"}") + '\0' + "junk", "malformed request: not JSON"},
        {"[1, 2]", "a request must be a JSON object"},
        {"{}", "missing \"cmd\" (text)"},
        {"{\"cmd\": 5}", "missing \"cmd\" (text)"},
        {"{\"cmd\": \"nope\"}", "unknown command \"nope\""},
        {std::string(100, '[') + std::string(100, ']'), "malformed request: nested deeper than 64"},
        {"{\"cmd\": \"state\", \"extra\": 1}", "unknown member \"extra\""},
    };
    std::vector<json> replies;
    json after;
    whileServing([&] {
        ControlConnection connection(session->socketPath());
        for (const auto& [line, error] : cases)
            replies.push_back(json::parse(connection.request(line)));
        // A good request after all the bad ones shows that none of them closed the connection or
        // left stray input behind.
        after = json::parse(connection.request(R"({"cmd": "state"})"));
    });
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(replies[i], json({{"ok", false}, {"error", cases[i].second}})) << cases[i].first;
    EXPECT_EQ(after["ok"], true);
}

TEST_F(ControlSocket, RequestsSentTogetherAreAnsweredInOrder) {
    std::vector<std::string> replies;
    whileServing([&] {
        ControlConnection connection(session->socketPath());
        // Three requests go out in one send, so the server must split them itself. The second ends
        // in a carriage return and newline, which must not count as part of the JSON.
        connection.send(R"({"cmd": "hid.add", "ref": 1})"
                        "\n"
                        R"({"cmd": "hid.add", "ref": 1})"
                        "\r\n"
                        R"({"cmd": "hid.remove", "ref": 1})"
                        "\n");
        for (int i = 0; i < 3; ++i)
            replies.push_back(connection.readLine());
    });
    // The texts are compared exactly. "error" stands before "ok" because the JSON library keeps
    // object keys sorted.
    EXPECT_EQ(replies, (std::vector<std::string>{
                           R"({"ok":true})", R"({"error":"ref 1 is already in use","ok":false})",
                           R"({"ok":true})"}));
}

TEST_F(ControlSocket, TwoClientsAreServedSideBySide) {
    std::vector<json> first, second;
    whileServing([&] {
        ControlConnection a(session->socketPath());
        ControlConnection b(session->socketPath());
        a.send(R"({"cmd": "hid.add", "ref": 1})"
               "\n");
        // The reply to the first client is still unread at this point, and that must not hold up
        // the second.
        second.push_back(json::parse(b.request(R"({"cmd": "hid.add", "ref": 2})")));
        first.push_back(json::parse(a.readLine()));
        // Both adds have been answered by now, so "state" has to list two devices, one from each
        // client.
        first.push_back(json::parse(a.request(R"({"cmd": "state"})")));
        // The second client removes a device that the first one added, so refs belong to the
        // session and not to a connection.
        second.push_back(json::parse(b.request(R"({"cmd": "hid.remove", "ref": 1})")));
    });
    EXPECT_EQ(first[0]["ok"], true);
    EXPECT_EQ(second[0]["ok"], true);
    EXPECT_EQ(first[1]["devices"].size(), 2u);
    EXPECT_EQ(second[1]["ok"], true);
    EXPECT_FALSE(session->device(1));
    EXPECT_TRUE(session->device(2));
}

TEST_F(ControlSocket, AnOverlongLineIsRefusedAndOnlyThatConnectionClosed) {
    json refused, after;
    bool closed = false;
    whileServing([&] {
        ControlConnection greedy(session->socketPath());
        // One byte more than the limit of 1048576, and no newline, so the refusal must come
        // without waiting for the line to end.
        greedy.send(std::string((1 << 20) + 1, ' '));
        refused = json::parse(greedy.readLine());
        try {
            greedy.request(R"({"cmd": "state"})");
        } catch (const std::runtime_error&) {
            closed = true;
        }
        // A fresh connection shows that the session itself carried on.
        ControlConnection next(session->socketPath());
        after = json::parse(next.request(R"({"cmd": "state"})"));
    });
    EXPECT_EQ(refused, json({{"ok", false}, {"error", "request line longer than 1048576 bytes"}}));
    EXPECT_TRUE(closed);
    EXPECT_EQ(after["ok"], true);
}

TEST_F(ControlSocket, AClientThatLeavesMidRequestIsForgotten) {
    json after;
    whileServing([&] {
        {
            ControlConnection leaving(session->socketPath());
            leaving.send(R"({"cmd": "hid.add", "ref": 9, "prop)");
            // Closing the writing side ends the input in the middle of a line. The fragment must
            // be dropped, not run.
            leaving.shutdownWriting();
        }
        { ControlConnection silent(session->socketPath()); }
        {
            ControlConnection impatient(session->socketPath());  // its reply finds no reader
            // This line is complete, so it is carried out although the client leaves at once.
            // Failing to deliver its reply must not stop the session from serving the next client.
            impatient.send(R"({"cmd": "hid.add", "ref": 3})"
                           "\n");
        }
        ControlConnection next(session->socketPath());
        after = json::parse(next.request(R"({"cmd": "state"})"));
    });
    // A count of one covers both cases: ref 9 was never completed, and ref 3 was.
    ASSERT_EQ(after["devices"].size(), 1u);
    EXPECT_EQ(after["devices"][0]["ref"], 3) << "a whole request is served even so";
}

// Every wrong request is answered with an error and leaves devices, taps and the system state as
// they were.
TEST_F(ControlSocket, BadInputGetsAnErrorAndChangesNothing) {
    Peers peers(*session);
    // Device 1 must exist for the duplicate-ref case, and so that the bad "hid.value" requests for
    // ref 1 fail on their values and not on the ref.
    ASSERT_EQ(perform({{"cmd", "hid.add"}, {"ref", 1}, {"elements", {{1, 0x38}}}})["ok"], true);
    // No integer type of the library holds 2^64, so the parser stores it as a floating-point
    // number.
    const auto big = json::parse("18446744073709551616");  // past every 64-bit integer
    // Some requests put a valid member before a bad one, such as inputMonitoring with a wrong
    // loginItem, or field 11 with a bad field 12. They show that a request is checked whole before
    // any part takes effect. Numeric limits are tried one step outside: 2^63 for signed values,
    // 4294967296 for element numbers, and 256 and -1 for field keys.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"cmd", "hid.add"}, {"ref", "1"}}, "\"ref\" must be a signed 64-bit integer"},
        {{{"cmd", "hid.add"}, {"ref", 1}}, "ref 1 is already in use"},
        {{{"cmd", "hid.add"}, {"ref", 9223372036854775808ULL}}, "\"ref\" must be a signed 64-bit"},
        {{{"cmd", "hid.add"}, {"ref", 2}, {"properties", {1, 2}}},
         "\"properties\" must be an object"},
        {{{"cmd", "hid.add"}, {"ref", 2}, {"elements", 5}}, "\"elements\" must be a list"},
        {{{"cmd", "hid.add"}, {"ref", 2}, {"elements", {{1, 2, 3}}}},
         "\"elements\" must be a list"},
        {{{"cmd", "hid.add"}, {"ref", 2}, {"elements", {{1, 4294967296LL}}}},
         "\"elements[0][1]\" must be an integer from 0 to 4294967295"},
        {{{"cmd", "hid.add"}, {"ref", 2}, {"elements", {{-1, 2}}}}, "\"elements[0][0]\" must be"},
        {{{"cmd", "hid.add"}, {"ref", 2}, {"usages", {{1.5, 2}}}}, "\"usages[0][0]\" must be"},
        {{{"cmd", "hid.add"}, {"ref", 2}, {"element", json::array()}},
         "unknown member \"element\""},
        {{{"cmd", "hid.remove"}, {"ref", 7}}, "unknown ref 7"},
        {{{"cmd", "hid.remove"}}, "missing \"ref\""},
        {{{"cmd", "hid.value"}, {"ref", 7}, {"page", 1}, {"usage", 56}, {"value", 1}},
         "unknown ref 7"},
        {{{"cmd", "hid.value"}, {"ref", 1}, {"page", 1}, {"usage", 56}, {"value", big}},
         "\"value\" must be a signed 64-bit integer"},
        {{{"cmd", "hid.value"}, {"ref", 1}, {"page", 1}, {"usage", 56}, {"value", 0.5}},
         "\"value\" must be a signed 64-bit integer"},
        {{{"cmd", "hid.value"}, {"ref", 1}, {"usage", 56}, {"value", 1}}, "missing \"page\""},
        {{{"cmd", "scroll"}, {"fields", {{"abc", 1}}}}, "keys must be field numbers from 0 to 255"},
        {{{"cmd", "scroll"}, {"fields", {{"256", 1}}}}, "keys must be field numbers"},
        {{{"cmd", "scroll"}, {"fields", {{"-1", 1}}}}, "keys must be field numbers"},
        {{{"cmd", "scroll"}, {"fields", {{"11", 1.5}}}}, "\"fields.11\" must be a signed 64-bit"},
        {{{"cmd", "scroll"}, {"fields", {{"11", 9223372036854775808ULL}}}},
         "\"fields.11\" must be"},
        {{{"cmd", "scroll"}, {"fields", {{"11", 1}, {"12", "2"}}}}, "\"fields.12\" must be"},
        {{{"cmd", "scroll"}, {"doubles", {{"93", "x"}}}}, "\"doubles.93\" must be a number"},
        {{{"cmd", "scroll"}, {"fields", {1}}}, "\"fields\" must be an object"},
        {{{"cmd", "input"}, {"type", 0}}, "\"type\" must be an event-type number from 1 to 31"},
        {{{"cmd", "input"}, {"type", 1LL << 40}}, "\"type\" must be an event-type number"},
        {{{"cmd", "tap.disable"}, {"reason", "bored"}}, "\"reason\" must be \"timeout\" or"},
        {{{"cmd", "tap.disable"}, {"reason", 1}}, "\"reason\" must be text"},
        {{{"cmd", "system"}, {"accessibility", "yes"}}, "\"accessibility\" must be true or false"},
        {{{"cmd", "system"}, {"inputMonitoring", false}, {"loginItem", "on"}},
         "\"loginItem\" must be notRegistered, enabled, requiresApproval or notFound"},
        {{{"cmd", "system"}, {"loginItemFailure", 3}}, "\"loginItemFailure\" must be text or null"},
        {{{"cmd", "system"}, {"hidOpenResult", 1LL << 40}}, "\"hidOpenResult\" must be a 32-bit"},
        {{{"cmd", "system"}, {"tapCreateFails", 1}}, "\"tapCreateFails\" must be true or false"},
        {{{"cmd", "system"}, {"inputMonitoring", false}, {"globalPreferences", 1}},
         "\"globalPreferences\" must be an object"},
        {{{"cmd", "state"}, {"verbose", true}}, "unknown member \"verbose\""},
    };
    // The snapshot is taken after the setup above, so it already holds device 1 and the enabled
    // tap.
    const auto before = session->state();
    const auto systemBefore = test::readFile(home / "session/system.json");
    std::vector<json> replies;
    whileServing([&] {
        ControlConnection connection(session->socketPath());
        for (const auto& request : cases)
            replies.push_back(json::parse(connection.request(request.first.dump())));
    });
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(replies[i]["ok"], false) << cases[i].first;
        // value() gives an empty text if "error" is absent, so such a reply fails the match
        // instead of throwing.
        EXPECT_THAT(replies[i].value("error", ""), HasSubstr(cases[i].second)) << cases[i].first;
    }
    auto after = session->state();
    // Only these two parts are compared, because the state also has idleSeconds, which can differ
    // between two calls.
    EXPECT_EQ(after["devices"], before["devices"]);
    EXPECT_EQ(after["taps"], before["taps"]);
    EXPECT_EQ(test::readFile(home / "session/system.json"), systemBefore);
    // The single entry is device 1 from the setup. The refused requests reached neither the HID
    // callbacks nor the tap.
    EXPECT_EQ(peers.devices.size(), 1u);
    EXPECT_TRUE(peers.values.empty());
    EXPECT_TRUE(peers.tapTypes.empty());
}

TEST_F(ControlSocket, ADeviceMayCarryPropertiesOfEveryJsonType) {
    // The lowest 64-bit value is written as a subtraction because 9223372036854775808 alone does
    // not fit a signed literal.
    const json properties = {{"Product", {{"nested", {1, 2.5, nullptr}}}},
                             {"VendorID", "0x5ac"},
                             {"ProductID", 804.0},
                             {"Transport", false},
                             {"SerialNumber", nullptr},
                             {"LocationID", -9223372036854775807LL - 1},
                             {"Extra", "\u00e9\u2014"}};
    // Refs are signed, so a negative one is valid.
    auto reply = ask({{"cmd", "hid.add"}, {"ref", -5}, {"properties", properties}});
    ASSERT_EQ(reply["ok"], true) << reply;
    const auto device = session->device(-5);
    ASSERT_TRUE(device);
    // The typed getters do not convert: an object is no string, the text "0x5ac" is not parsed,
    // and 804.0 is not taken as an integer. Each gives an empty result.
    EXPECT_FALSE(device->stringProperty("Product"));
    EXPECT_FALSE(device->integerProperty("VendorID"));
    EXPECT_FALSE(device->integerProperty("ProductID"));
    EXPECT_EQ(device->integerProperty("LocationID"), INT64_MIN);
    // The properties come back as they were sent, including the nulls, the nested list and the
    // non-ASCII text, even where the typed getters find nothing.
    EXPECT_EQ(ask({{"cmd", "state"}})["devices"][0]["properties"], properties);
}

}  // namespace
}  // namespace pivora::platform
