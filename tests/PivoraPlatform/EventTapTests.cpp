/*
 * Drives event taps through a headless session: a test creates a tap with a probe as its callback,
 * puts the tap's source on the main run loop, posts a scroll event and reads field 11 of what
 * comes back. Probes add different amounts to that field, so the sum tells which taps ran, and a
 * shared journal tells in which order. The callback gets its probe as a raw pointer, so a probe
 * must outlive the deliveries to its tap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "PivoraPlatform/EventTap.hpp"
#include "PivoraPlatform/RunLoopSource.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

constexpr EventMask kScrollMask = eventMaskBit(EventType::scrollWheel);

// What one tap saw, and what it does to the events it gets.
struct Probe {
    std::string name{};
    std::vector<std::string>* journal = nullptr;  // shared by the taps of one test
    std::vector<EventType> types{};
    std::int64_t add = 0;  // added to field 11 of each scroll event
    // Answers null for a scroll event, before the amount in add is applied.
    bool drop = false;
    // Switches the tap back on from inside the notification that it was disabled.
    bool reenable = false;
    bool invalidateSelf = false;
    // Lets the callback reach its own tap. The tap knows the probe only by raw pointer, so the two
    // do not keep each other alive.
    std::shared_ptr<EventTap> tap{};

    static Event* callback(EventType type, Event* event, void* userInfo) {
        auto* self = static_cast<Probe*>(userInfo);
        self->types.push_back(type);
        if (self->journal) self->journal->push_back(self->name);
        // The masks used with this probe name no disabled types, yet those notifications arrive
        // here too, so they are told apart by type before any field is touched.
        if (type != EventType::scrollWheel) {
            EXPECT_EQ(event->type(), type);
            if (self->reenable) self->tap->enable(true);
            return event;
        }
        // Invalidation comes before the change to the event, so a test can see whether the answer
        // of a tap that has just ended itself still counts.
        if (self->invalidateSelf) self->tap->invalidate();
        if (self->drop) return nullptr;
        event->setIntegerValueField(11, event->integerValueField(11) + self->add);
        return event;
    }
};

class EventTaps : public SessionTest {
  protected:
    // Accessibility is granted and Input Monitoring is not, so these tests also show that a tap
    // does without the second.
    EventTaps() { permit(true, false); }

    // A tap as the application makes one: created, its source on the main run loop, enabled.
    std::shared_ptr<EventTap> running(Probe& probe,
                                      EventTapPlacement placement = EventTapPlacement::headInsert,
                                      EventTapLocation location = EventTapLocation::session,
                                      EventTapOptions options = EventTapOptions::defaultTap) {
        probe.tap =
            EventTap::create(location, placement, options, kScrollMask, &Probe::callback, &probe);
        EXPECT_TRUE(probe.tap);
        if (!probe.tap) return nullptr;
        // The fixture keeps the source, so it lives on after this function returns and even after
        // the probe lets go of its tap.
        sources.push_back(probe.tap->createRunLoopSource(0));
        sources.back()->addTo(RunLoop::main());
        // A tap is already enabled when created; the call repeats the application's sequence and
        // must do no harm.
        probe.tap->enable(true);
        return probe.tap;
    }

    // Posts an event with just field 11 set and returns it as the taps left it. The result is
    // empty when a tap dropped the event, so callers that dereference it at once rely on no tap
    // dropping it.
    std::optional<Event> scroll(std::int64_t line1) {
        Event event;
        event.setIntegerValueField(11, line1);
        return session->postEvent(event);
    }

    std::vector<std::shared_ptr<RunLoopSource>> sources;
};

TEST_F(EventTaps, CreationNeedsARunningSessionAndAccessibility) {
    Probe probe;
    // The returned tap is a temporary that dies within the checking statement, so no tap from one
    // check is left for the next.
    auto create = [&] {
        return EventTap::create(EventTapLocation::session, EventTapPlacement::headInsert,
                                EventTapOptions::defaultTap, kScrollMask, &Probe::callback, &probe);
    };
    EXPECT_TRUE(create());
    // A null callback is refused even though permission and session are in order.
    EXPECT_FALSE(EventTap::create(EventTapLocation::session, EventTapPlacement::headInsert,
                                  EventTapOptions::defaultTap, kScrollMask, nullptr, &probe));
    // Input Monitoring alone does not replace Accessibility.
    permit(false, true);
    EXPECT_FALSE(create());
    // Both permissions are back before the session ends, which leaves the ended session as the
    // sole reason for the refusal.
    permit(true, true);
    HeadlessSession::end();
    EXPECT_FALSE(create());
}

// The window server may refuse a trusted process its tap; the session says so in its state, and
// the next creation after it relents succeeds.
TEST_F(EventTaps, TheSystemCanRefuseATapWhileAccessibilityIsGranted) {
    Probe probe;
    auto create = [&] {
        return EventTap::create(EventTapLocation::session, EventTapPlacement::headInsert,
                                EventTapOptions::defaultTap, kScrollMask, &Probe::callback, &probe);
    };
    auto reply = perform({{"cmd", "system"}, {"tapCreateFails", true}});
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["tapCreateFails"], true);
    EXPECT_EQ(reply["accessibility"], true);
    EXPECT_FALSE(create());
    EXPECT_EQ(session->state()["tapCreateFails"], true);
    // A refused creation must not leave an entry behind in the session's list.
    EXPECT_TRUE(session->state()["taps"].empty());

    reply = perform({{"cmd", "system"}, {"tapCreateFails", false}});
    EXPECT_EQ(reply["tapCreateFails"], false);
    EXPECT_TRUE(create());
    EXPECT_EQ(session->state()["tapCreateFails"], false);
}

// Changes one condition at a time. The callback adds 100, so a posted 1 comes back as 101 if the
// tap saw it and as 1 if it did not.
TEST_F(EventTaps, OnlyAnEnabledTapWithItsSourceOnTheMainLoopSeesEvents) {
    Probe probe{.add = 100};
    probe.tap =
        EventTap::create(EventTapLocation::session, EventTapPlacement::headInsert,
                         EventTapOptions::defaultTap, kScrollMask, &Probe::callback, &probe);
    ASSERT_TRUE(probe.tap);
    EXPECT_TRUE(probe.tap->isEnabled());
    EXPECT_EQ(scroll(1)->integerValueField(11), 1) << "no source yet";

    auto source = probe.tap->createRunLoopSource(0);
    RunLoop other;
    source->addTo(other);
    EXPECT_EQ(scroll(1)->integerValueField(11), 1) << "source on another loop";

    // The source is still on the other loop as well; being on the main loop is what starts
    // delivery.
    source->addTo(RunLoop::main());
    EXPECT_EQ(scroll(1)->integerValueField(11), 101);

    probe.tap->enable(false);
    EXPECT_EQ(scroll(1)->integerValueField(11), 1) << "disabled";
    // Enabled again first, so that the missing source alone explains the next unchanged event.
    probe.tap->enable(true);
    source->removeFrom(RunLoop::main());
    EXPECT_EQ(scroll(1)->integerValueField(11), 1) << "source removed";
    // Five events were posted and one reached the callback, which rules out calls whose change was
    // merely discarded.
    EXPECT_EQ(probe.types.size(), 1u);
}

// Source and enabling are in order here, so the mask alone keeps the event away: 5 stays 5, where
// the callback would have made it 6.
TEST_F(EventTaps, AMaskWithoutScrollWheelSeesNoScrollEvents) {
    Probe probe{.add = 1};
    probe.tap = EventTap::create(EventTapLocation::session, EventTapPlacement::headInsert,
                                 EventTapOptions::defaultTap, eventMaskBit(EventType::keyDown),
                                 &Probe::callback, &probe);
    auto source = probe.tap->createRunLoopSource(0);
    source->addTo(RunLoop::main());
    EXPECT_EQ(scroll(5)->integerValueField(11), 5);
    EXPECT_TRUE(probe.types.empty());
}

TEST_F(EventTaps, EventsPassThroughTheTapsInOrderAndTheReplyIsWhatTheLastLeft) {
    std::vector<std::string> journal;
    Probe first{.name = "first", .journal = &journal, .add = 1};
    Probe second{.name = "second", .journal = &journal, .add = 10};
    Probe appended{.name = "appended", .journal = &journal, .add = 100};
    Probe hid{.name = "hid", .journal = &journal, .add = 1000};
    running(first);
    running(second);  // inserted at the head, so before the first
    running(appended, EventTapPlacement::tailAppend);
    // Appended last but run first: taps at the hid location come before those at the session
    // location, and placement orders taps within one location.
    running(hid, EventTapPlacement::tailAppend, EventTapLocation::hid);

    // 0 + 1000 + 10 + 1 + 100 = 1111. The sum would be the same in any order, so the journal has
    // to prove the sequence.
    EXPECT_EQ(scroll(0)->integerValueField(11), 1111);
    EXPECT_EQ(journal, (std::vector<std::string>{"hid", "second", "first", "appended"}));
    EXPECT_EQ(session->state()["taps"].size(), 4u);
}

TEST_F(EventTaps, AListenOnlyTapChangesNothingAndANullAnswerDropsTheEvent) {
    std::vector<std::string> journal;
    Probe listener{.name = "listener", .journal = &journal, .add = 5};
    Probe dropper{.name = "dropper", .journal = &journal, .drop = true};
    Probe after{.name = "after", .journal = &journal};
    running(listener, EventTapPlacement::tailAppend, EventTapLocation::session,
            EventTapOptions::listenOnly);
    // The listener's callback does add 5 to the event it is handed, but the change does not reach
    // the result.
    EXPECT_EQ(scroll(2)->integerValueField(11), 2);

    running(dropper, EventTapPlacement::tailAppend);
    running(after, EventTapPlacement::tailAppend);
    EXPECT_FALSE(scroll(2));
    // The first listener entry comes from the earlier scroll, the other two from the dropped one;
    // a tap behind the dropper is not called. The check stands before the next command because
    // that adds entries too.
    EXPECT_EQ(journal, (std::vector<std::string>{"listener", "listener", "dropper"}));
    EXPECT_EQ(perform({{"cmd", "scroll"}})["dropped"], true);
}

TEST_F(EventTaps, DisabledNotificationSwitchesTheTapOffAndTellsIt) {
    struct Case {
        EventType reason;
        bool reenable;
    };
    for (const auto& c : {Case{EventType::tapDisabledByTimeout, true},
                          Case{EventType::tapDisabledByUserInput, true},
                          Case{EventType::tapDisabledByTimeout, false}}) {
        Probe probe{.add = 1, .reenable = c.reenable};
        running(probe);
        // The result counts the taps switched off. The tap is told after it has been switched off,
        // so enabling it from the callback lasts.
        EXPECT_EQ(session->disableTaps(c.reason), 1);
        EXPECT_EQ(probe.types, std::vector<EventType>{c.reason});
        EXPECT_EQ(probe.tap->isEnabled(), c.reenable);
        EXPECT_EQ(scroll(0)->integerValueField(11), c.reenable ? 1 : 0);
        // A tap that enabled itself again is counted a second time; one that stayed off is neither
        // counted nor told.
        EXPECT_EQ(session->disableTaps(c.reason), c.reenable ? 1 : 0) << "a switched-off tap";
        // The probe dies with this iteration while session and source live on, so the tap is ended
        // before its pointer to the probe goes stale.
        probe.tap->invalidate();
    }
}

TEST_F(EventTaps, InvalidatedOrReleasedTapsAreForgotten) {
    // The amounts 1, 10 and 100 make each tap visible in the sum; a result of 1 means that just
    // the kept one ran.
    Probe kept{.add = 1}, released{.add = 10}, invalidated{.add = 100};
    running(kept);
    running(released);
    running(invalidated);
    invalidated.tap->invalidate();
    // Invalidation is final: enabling afterwards has no effect.
    invalidated.tap->enable(true);
    EXPECT_FALSE(invalidated.tap->isEnabled());
    // The fixture still holds this tap's source, so the test also shows that a source does not
    // keep its tap in the session.
    released.tap.reset();
    EXPECT_EQ(scroll(0)->integerValueField(11), 1);
    EXPECT_EQ(session->state()["taps"].size(), 1u);
}

TEST_F(EventTaps, ATapMayInvalidateItselfFromItsCallback) {
    Probe self{.add = 1, .invalidateSelf = true}, later{.add = 10};
    running(later);
    running(self);  // head: runs first
    // The tap ends itself during this event, yet its answer still counts and the next tap still
    // runs: 0 + 1 + 10 = 11. The second event meets the later tap alone and gives 10.
    EXPECT_EQ(scroll(0)->integerValueField(11), 11);
    EXPECT_EQ(scroll(0)->integerValueField(11), 10);
}

// The scroll command through the dispatcher: fields by number, both kinds, as delivered.
TEST_F(EventTaps, ScrollReplyCarriesTheFieldsAsTheTapLeftThem) {
    // Needs no state, hence the null user pointer. Negation turns 3 into -3 and 0.0 into -0.0,
    // which shows whether the sign of a zero survives.
    struct Negate {
        static Event* callback(EventType, Event* event, void*) {
            event->setIntegerValueField(11, -event->integerValueField(11));
            event->setDoubleValueField(93, -event->doubleValueField(93));
            return event;
        }
    };
    auto tap =
        EventTap::create(EventTapLocation::session, EventTapPlacement::headInsert,
                         EventTapOptions::defaultTap, kScrollMask, &Negate::callback, nullptr);
    auto source = tap->createRunLoopSource(0);
    source->addTo(RunLoop::main());

    // The lowest 64-bit integer has no exact neighbours in a double, so it would reveal a detour
    // through floating point. The tap leaves its field alone.
    const auto smallest = std::numeric_limits<std::int64_t>::min();
    auto reply = perform({{"cmd", "scroll"},
                          {"fields", {{"11", 3}, {"99", 2}, {"97", smallest}}},
                          {"doubles", {{"93", 0.0}, {"94", 1.5}}}});
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["fields"], nlohmann::json({{"11", -3}, {"97", smallest}, {"99", 2}}));
    EXPECT_EQ(reply["doubles"]["94"], 1.5);
    // -0.0 compares equal to 0.0, so the sign bit is checked, and then the reply's text, where the
    // sign must be written out.
    EXPECT_TRUE(std::signbit(reply["doubles"]["93"].get<double>()));
    EXPECT_NE(reply.dump().find("\"93\":-0.0"), std::string::npos) << reply.dump();
}

}  // namespace
}  // namespace pivora::platform
