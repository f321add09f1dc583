/*
 * Checks ScrollTap, which receives scroll wheel events through an event tap and negates their
 * deltas when its handler answers true. A test sends a scroll request to the headless session, the
 * running tap shows the event to the handler, and the reply carries the fields as the tap left
 * them. Creating the tap needs the accessibility permission, and the session's list of taps shows
 * whether one exists, where it sits and whether it is enabled. The ScrollFields tests work on
 * events directly, without a session or a tap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

#include "PivoraCore/Scroll/ScrollFields.hpp"
#include "PivoraCore/Scroll/ScrollTap.hpp"
#include "PivoraPlatform/Event.hpp"
#include "PivoraPlatform/EventTap.hpp"
#include "PivoraPlatform/RunLoopSource.hpp"
#include "SessionCenterFixture.hpp"

namespace pivora {
namespace {

using nlohmann::json;
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

// Line deltas (1, -2, 0), fixed-point (1.5, -0.25, 0.0), point (10, -20, 0), a gesture phase and
// two fields no one negates.
const json kFields = {{"11", 1}, {"12", -2}, {"13", 0},  {"96", 10}, {"97", -20},
                      {"98", 0}, {"99", 2},  {"123", 0}, {"88", 1},  {"5", 7}};
const json kDoubles = {{"93", 1.5}, {"94", -0.25}, {"95", 0.0}, {"7", 2.5}};

class ScrollTapTest : public test::SessionCenterTest {
  protected:
    // Grants accessibility but not input monitoring; the tap needs only the former.
    ScrollTapTest() { permit(true, false); }

    // The reply holds the event's values after the taps have handled it, so comparing them with
    // the arguments shows what was changed.
    json scroll(const json& fields = kFields, const json& doubles = kDoubles) {
        return ok({{"cmd", "scroll"}, {"fields", fields}, {"doubles", doubles}});
    }
    json taps() { return session->state()["taps"]; }
    // A handler that notes what it saw and answers `answer`.
    ScrollTap::Handler answering(bool answer) {
        // Captures the fixture and writes to seen, so it must not be called after the fixture is
        // gone.
        return [this, answer](const platform::Event& event) {
            seen.push_back(event.integerValueField(11));
            return answer;
        };
    }

    std::vector<std::int64_t> seen;  // line delta 1 of each event the handler got
    // Declared after seen, so the tap is destroyed first and its handler cannot write to a dead
    // vector.
    ScrollTap tap{&center};
};

// Setting a handler creates no tap, and stop() without an earlier start() has no effect.
TEST_F(ScrollTapTest, ATapThatIsNotStartedSeesNothing) {
    tap.setHandler(answering(true));
    tap.stop();
    EXPECT_FALSE(tap.isRunning());
    const json reply = scroll();
    EXPECT_EQ(reply["fields"], kFields);
    EXPECT_EQ(reply["doubles"], kDoubles);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(taps(), json::array());
}

TEST_F(ScrollTapTest, StartCreatesOneActiveSessionTapAtTheHeadForScrollWheelEvents) {
    // A refused start() returns false and leaves no tap, and the same object can start once the
    // permission is there.
    permit(false, false);
    EXPECT_FALSE(tap.start());
    EXPECT_FALSE(tap.isRunning());
    EXPECT_EQ(taps(), json::array());

    permit(true, false);
    EXPECT_TRUE(tap.start());
    EXPECT_TRUE(tap.isRunning());
    // The mask has only bit 22 set, the event type of the scroll wheel. The tap must not be
    // listen-only, since such a tap could not change the deltas.
    EXPECT_EQ(taps(), json::array({{{"enabled", true},
                                    {"scheduled", true},
                                    {"location", 1},
                                    {"placement", "head"},
                                    {"listenOnly", false},
                                    {"mask", 0x400000}}}));

    // Another program's tap goes ahead of ours; a second start that made a new tap would put
    // ours back in front.
    auto listener = platform::EventTap::create(
        platform::EventTapLocation::session, platform::EventTapPlacement::headInsert,
        platform::EventTapOptions::listenOnly, 0x400000,
        [](platform::EventType, platform::Event* event, void*) { return event; }, nullptr);
    auto listenerSource = listener->createRunLoopSource(0);
    listenerSource->addTo(platform::RunLoop::main());
    EXPECT_TRUE(tap.start());
    ASSERT_EQ(taps().size(), 2u);
    // Index 0 is the front of the chain. The listener was inserted at the head last and is still
    // first, so the second start() kept the existing tap.
    EXPECT_EQ(taps()[0]["listenOnly"], true);
    // Removed so that an empty list after stop() speaks for our tap alone.
    listener.reset();
    EXPECT_TRUE(problems().empty()) << "a refused tap is the caller's to report";

    tap.stop();
    EXPECT_FALSE(tap.isRunning());
    EXPECT_EQ(taps(), json::array());
    tap.setHandler(answering(true));
    EXPECT_EQ(scroll()["fields"], kFields);
    EXPECT_TRUE(seen.empty());

    EXPECT_TRUE(tap.start()) << "a stopped tap starts again";
    EXPECT_EQ(taps().size(), 1u);
    scroll();
    EXPECT_EQ(seen.size(), 1u);
}

// A missing handler and one that throws both count as the answer false: the event passes
// unchanged, the exception does not leave the tap, and the tap keeps running for the next case.
TEST_F(ScrollTapTest, TheHandlersAnswerDecidesWhetherTheNineDeltasAreNegated) {
    struct Case {
        const char* name;
        ScrollTap::Handler handler;
        bool negated;
        std::vector<std::int64_t> seen;  // the handler sees the event as it came
    };
    const Case cases[] = {
        {"true", answering(true), true, {1}},
        {"false", answering(false), false, {1}},
        {"no handler", nullptr, false, {}},
        {"throws",
         [](const platform::Event&) -> bool { throw std::runtime_error("handler failed"); },
         false,
         {}},
    };
    ASSERT_TRUE(tap.start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        // The handler is exchanged while the tap runs, and nullptr takes it away.
        tap.setHandler(c.handler);
        const json reply = scroll();
        json fields = kFields, doubles = kDoubles;
        if (c.negated) {
            // Only these nine change; 99, 123, 88, 5 and the double 7 must come back as they were
            // sent.
            fields.update({{"11", -1}, {"12", 2}, {"13", 0}, {"96", -10}, {"97", 20}, {"98", 0}});
            doubles.update({{"93", -1.5}, {"94", 0.25}, {"95", -0.0}});
        }
        EXPECT_EQ(reply["fields"], fields);
        EXPECT_EQ(reply["doubles"], doubles);
        // -0.0 compares equal to 0.0, so the comparison above cannot tell whether field 95 was
        // negated; only its sign bit can.
        EXPECT_EQ(std::signbit(reply["doubles"]["95"].get<double>()), c.negated) << reply;
        EXPECT_EQ(seen, c.seen);
    }
    EXPECT_TRUE(tap.isRunning());
}

TEST_F(ScrollTapTest, DeltasAtTheEndsOfTheRangeNeitherCrashNorWrap) {
    ASSERT_TRUE(tap.start());
    tap.setHandler(answering(true));
    // kMin and kMin + 1 both end at kMax, the first by saturation and the second exactly. -5e-324
    // is the smallest double below zero and must not be lost to rounding. Fields 97 and 98 are not
    // sent and come back as 0.
    const json reply = scroll({{"11", kMin}, {"12", kMax}, {"13", kMin + 1}, {"96", kMin}},
                              {{"93", std::numeric_limits<double>::max()}, {"94", -5e-324}});
    // The smallest integer has no negation; it becomes the largest, still pointing the other way.
    EXPECT_EQ(
        reply["fields"],
        json({{"11", kMax}, {"12", -kMax}, {"13", kMax}, {"96", kMax}, {"97", 0}, {"98", 0}}));
    EXPECT_EQ(reply["doubles"]["93"], -std::numeric_limits<double>::max());
    EXPECT_EQ(reply["doubles"]["94"], 5e-324);
}

// Each request finds the tap switched on again by its own callback. The repeated timeout gives a
// second entry, so equal reasons are not merged.
TEST_F(ScrollTapTest, ASwitchedOffTapTurnsItselfBackOnAndReportsEachTime) {
    ASSERT_TRUE(tap.start());
    tap.setHandler(answering(false));
    for (const char* reason : {"timeout", "user input", "timeout"})
        EXPECT_EQ(ok({{"cmd", "tap.disable"}, {"reason", reason}})["notified"], 1) << reason;
    EXPECT_EQ(taps()[0]["enabled"], true);
    EXPECT_EQ(problems(), (std::vector<std::string>{"WARN event_tap_disabled timeout",
                                                    "WARN event_tap_disabled user input",
                                                    "WARN event_tap_disabled timeout"}));
    scroll();
    EXPECT_EQ(seen.size(), 1u) << "events reach the handler again";

    // A stopped tap is no longer notified, so it neither switches itself on again nor adds a
    // fourth report.
    tap.stop();
    EXPECT_EQ(ok({{"cmd", "tap.disable"}, {"reason", "timeout"}})["notified"], 0);
    EXPECT_EQ(problems().size(), 3u);
}

// Destruction without stop() has to remove the tap, since the next event would otherwise call into
// an object that no longer exists.
TEST_F(ScrollTapTest, ADestroyedTapLeavesNoTapBehind) {
    std::optional<ScrollTap> gone(std::in_place, &center);
    gone->setHandler(answering(true));
    ASSERT_TRUE(gone->start());
    gone.reset();
    EXPECT_EQ(taps(), json::array());
    EXPECT_EQ(scroll()["fields"], kFields);
    EXPECT_EQ(ok({{"cmd", "tap.disable"}, {"reason", "timeout"}})["notified"], 0);
    EXPECT_TRUE(seen.empty());
}

// The argument says whether to prompt, and only a refusal leads to a prompt: once permission is
// granted, asking with true leaves the count at 1. The result follows each change of the
// permission, so it is not cached.
TEST_F(ScrollTapTest, AccessibilityTrustIsReadAfreshAndPromptsOnlyWhenAsked) {
    permit(false, false);
    EXPECT_FALSE(ScrollTap::accessibilityTrusted(false));
    EXPECT_EQ(session->state()["prompts"], json::array());
    EXPECT_FALSE(ScrollTap::accessibilityTrusted(true));
    EXPECT_EQ(session->state()["prompts"], json({"accessibility"}));
    permit(true, false);
    EXPECT_TRUE(ScrollTap::accessibilityTrusted(true));
    EXPECT_EQ(session->state()["prompts"].size(), 1u);
}

TEST(ScrollFields, SampleReadsThePhasesAndTheContinuousFlag) {
    struct Case {
        std::int64_t phase, momentum, continuous;
        bool isContinuous;
    };
    // Any non-zero flag means continuous, negative ones and kMin included. The phases are passed
    // on as they are over the full 64-bit range, without checking for known values.
    for (const auto& c : {Case{0, 0, 0, false}, Case{1, 0, 1, true}, Case{128, 0, -1, true},
                          Case{0, 2, kMin, true}, Case{kMax, kMin, 2, true}}) {
        platform::Event event;
        event.setIntegerValueField(ScrollFields::phase, c.phase);
        event.setIntegerValueField(ScrollFields::momentum, c.momentum);
        event.setIntegerValueField(ScrollFields::continuous, c.continuous);
        const ScrollSample sample = ScrollFields::sample(event, 42);
        EXPECT_EQ(sample.timeNs, 42u);
        EXPECT_EQ(sample.scrollPhase, c.phase);
        EXPECT_EQ(sample.momentumPhase, c.momentum);
        EXPECT_EQ(sample.isContinuous, c.isContinuous) << c.continuous;
    }
}

// JSON has no infinity or NaN, so these values are set on the event itself instead of going
// through a scroll request.
TEST(ScrollFields, InvertFlipsTheSignOfDoublesThatJsonCannotCarry) {
    platform::Event event;
    event.setDoubleValueField(93, std::numeric_limits<double>::infinity());
    event.setDoubleValueField(94, -std::numeric_limits<double>::infinity());
    event.setDoubleValueField(95, std::numeric_limits<double>::quiet_NaN());
    ScrollFields::invert(event);
    EXPECT_EQ(event.doubleValueField(93), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(event.doubleValueField(94), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(event.doubleValueField(95)));
    // NaN equals nothing, itself included, so its negation shows only in the sign bit. Unary minus
    // flips that bit, whereas 0 - x would not ensure it.
    EXPECT_TRUE(std::signbit(event.doubleValueField(95)));
}

}  // namespace
}  // namespace pivora
