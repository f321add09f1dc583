#include <gtest/gtest.h>

#include "PivoraPlatform/IdleTime.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;

class IdleTime : public SessionTest {
  protected:
    IdleTime() : SessionTest(/*manualClock=*/true) {}
    static double since(EventType type) {
        return secondsSinceLastEventType(EventSourceStateID::combinedSessionState, type);
    }
};

TEST_F(IdleTime, EachTypeCountsFromItsLastInputOrFromTheSessionStart) {
    EXPECT_EQ(since(EventType::mouseMoved), 0.0);
    RunLoop::main().advance(5s);
    EXPECT_EQ(since(EventType::mouseMoved), 5.0);
    EXPECT_EQ(since(EventType::keyDown), 5.0);

    session->noteInput(EventType::mouseMoved);
    RunLoop::main().advance(2s);
    EXPECT_EQ(since(EventType::mouseMoved), 2.0);
    EXPECT_EQ(since(EventType::keyDown), 7.0);

    ASSERT_EQ(session->perform({{"cmd", "input"}, {"type", 10}})["ok"], true);
    ASSERT_EQ(session->perform({{"cmd", "scroll"}})["ok"], true);  // counts as type 22
    RunLoop::main().advance(1500ms);
    EXPECT_EQ(since(EventType::keyDown), 1.5);
    EXPECT_EQ(since(EventType::scrollWheel), 1.5);
    EXPECT_EQ(since(EventType::mouseMoved), 3.5);
    EXPECT_EQ(session->state()["idleSeconds"],
              nlohmann::json({{"5", 3.5}, {"10", 1.5}, {"22", 1.5}}));

    HeadlessSession::end();
    EXPECT_EQ(since(EventType::keyDown), 0.0) << "no session: no sign of an absent user";
}

TEST_F(IdleTime, InputMayBeSaidToHaveHappenedEarlier) {
    RunLoop::main().advance(10s);
    ASSERT_EQ(session->perform({{"cmd", "input"}, {"type", 5}, {"secondsAgo", 3600}})["ok"], true);
    EXPECT_EQ(since(EventType::mouseMoved), 3600.0);
    ASSERT_EQ(session->perform({{"cmd", "input"}, {"type", 1}, {"secondsAgo", 0.25}})["ok"], true);
    EXPECT_EQ(since(EventType::leftMouseDown), 0.25);
    // An earlier input never hides a later one.
    ASSERT_EQ(session->perform({{"cmd", "input"}, {"type", 1}, {"secondsAgo", 60}})["ok"], true);
    EXPECT_EQ(since(EventType::leftMouseDown), 0.25);

    for (const auto& bad : {nlohmann::json(-1), nlohmann::json("1"), nlohmann::json(nullptr),
                            nlohmann::json(1e10), nlohmann::json(true)}) {
        auto reply = session->perform({{"cmd", "input"}, {"type", 10}, {"secondsAgo", bad}});
        EXPECT_EQ(reply["error"], "\"secondsAgo\" must be a number of seconds from 0 to 1e9")
            << bad;
    }
    EXPECT_FALSE(session->state()["idleSeconds"].contains("10"));
}

}  // namespace
}  // namespace pivora::platform
