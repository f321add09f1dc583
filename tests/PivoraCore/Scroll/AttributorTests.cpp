/*
 * Checks which device a scroll event is put down to, and for what reason. The tests feed an
 * Attributor with devices and timestamped input and then ask it about a sample; that call also
 * updates the last used device and, for phased events, the latch, so earlier calls shape later
 * answers. All times are passed in as numbers and no clock is read, which lets the cases sit
 * exactly on a window's bound or one nanosecond beside it. The two tables of cases run each setup
 * on a fresh Attributor, while the later tests follow one instance through several steps.
 */
#include <gtest/gtest.h>

#include <functional>

#include "PivoraCore/Scroll/Attributor.hpp"

namespace pivora {
namespace {

constexpr std::uint64_t kNow = 100'000'000'000;  // 100 s of uptime
// One millisecond in the unit of the timestamps, which are nanoseconds.
constexpr std::uint64_t kMs = 1'000'000;

// Keys sort as 1133:49:A < 1133:49:B < 1452:803:M < 1452:804:P < 1452:804:Q.
const DeviceInfo mouseA("Wheel Mouse A", 1133, 49, "USB", "A", 0);
const DeviceInfo mouseB("Wheel Mouse B", 1133, 49, "USB", "B", 0);
// Counts as a touch surface in spite of being a mouse: a case below expects its plain input to be
// named as gesture activity.
const DeviceInfo magicM("Magic Mouse", 1452, 803, "Bluetooth", "M", 0);
const DeviceInfo padP("Magic Trackpad P", 1452, 804, "Bluetooth", "P", 0);
const DeviceInfo padQ("Magic Trackpad Q", 1452, 804, "Bluetooth", "Q", 0);

ScrollSample unphasedAt(std::uint64_t t) {
    return {t, 0, 0, false};
}
// The cases use phase 1 for began, 2 for changed and 128 for may-begin. Phase 0 with a non-zero
// momentum makes a momentum-only event.
ScrollSample phasedAt(std::uint64_t t, std::int64_t phase = 2, std::int64_t momentum = 0) {
    return {t, phase, momentum, true};
}

// The lag is the age of the deciding input in milliseconds. It stays empty for reasons that don't
// rest on recent input, such as the latch or a sole device.
Attribution named(const DeviceInfo& device, AttributionReason reason,
                  std::optional<double> lag = std::nullopt) {
    return {device.key(), device.kind(), reason, lag};
}
// Even without a key the answer carries a kind, which follows the path: wheelMouse for unphased
// events, trackpad for phased ones.
Attribution unnamed(DeviceKind kind) {
    return {std::nullopt, kind, AttributionReason::heuristic, std::nullopt};
}

void add(Attributor& a, std::initializer_list<const DeviceInfo*> devices) {
    for (const DeviceInfo* d : devices)
        a.deviceAdded(*d);
}
// Wheel input sets both of a device's times, the wheel time and that of any input; moveAt sets
// only the second.
void wheelAt(Attributor& a, const DeviceInfo& d, std::uint64_t t) {
    a.recordActivity(d.key(), true, t);
}
void moveAt(Attributor& a, const DeviceInfo& d, std::uint64_t t) {
    a.recordActivity(d.key(), false, t);
}
// Latches `d` (and makes it the last used) with a phased event of its own at `t`.
void gestureAt(Attributor& a, const DeviceInfo& d, std::uint64_t t) {
    moveAt(a, d, t);
    // A failed ASSERT leaves only this helper, not the test that called it, so the case would
    // still run on and compare.
    ASSERT_EQ(a.attribute(phasedAt(t)).deviceKey, d.key());
}
// Makes `d` the last used device with an unphased event at `t`.
void usedAt(Attributor& a, const DeviceInfo& d, std::uint64_t t) {
    // The input has to be recorded first, as it is what gets the event named. An unphased event
    // sets the last used device but no latch.
    wheelAt(a, d, t);
    ASSERT_EQ(a.attribute(unphasedAt(t)).deviceKey, d.key());
}

struct DecisionCase {
    const char* name;
    std::function<void(Attributor&)> setup;
    ScrollSample sample;
    Attribution expected;
};

TEST(Attributor, DecisionTree) {
    using R = AttributionReason;
    // The input windows include their bound: at 250, 500 and 120 ms the input still counts, and
    // one nanosecond more is too old. The latch and the last used mouse leave theirs out: at
    // exactly 800 ms and 5 s they have expired. Many setups add two devices of a kind, so that the
    // rules for a sole device can't decide.
    const DecisionCase cases[] = {
        // Unphased path.
        {"no devices", [](Attributor&) {}, unphasedAt(kNow), unnamed(DeviceKind::wheelMouse)},
        {"sole mouse never used", [](Attributor& a) { add(a, {&mouseA}); }, unphasedAt(kNow),
         named(mouseA, R::soleWheelDevice)},
        {"wheel at the window bound",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             wheelAt(a, mouseA, kNow - 250 * kMs);
         },
         unphasedAt(kNow), named(mouseA, R::wheelActivity, 250.0)},
        {"wheel one past the window",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             // The wheel input set the time of any input too, so that this ends unnamed shows that
             // the movement rule doesn't reach further back either.
             wheelAt(a, mouseA, kNow - 250 * kMs - 1);
         },
         unphasedAt(kNow), unnamed(DeviceKind::wheelMouse)},
        {"wheel stamped 5 ms after the event",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             // Input may be stamped up to 5 ms later than the event it belongs to. The lag is then
             // given as 0 and not as a negative number.
             wheelAt(a, mouseA, kNow + 5 * kMs);
         },
         unphasedAt(kNow), named(mouseA, R::wheelActivity, 0.0)},
        {"wheel stamped just over 5 ms after the event",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             wheelAt(a, mouseA, kNow + 5 * kMs + 1);
         },
         unphasedAt(kNow), unnamed(DeviceKind::wheelMouse)},
        {"equal wheel times: first in key order, not in arrival order",
         [](Attributor& a) {
             add(a, {&mouseB, &mouseA});
             wheelAt(a, mouseB, kNow - 10 * kMs);
             wheelAt(a, mouseA, kNow - 10 * kMs);
         },
         unphasedAt(kNow), named(mouseA, R::wheelActivity, 10.0)},
        {"latest wheel wins",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             wheelAt(a, mouseA, kNow - 100 * kMs);
             wheelAt(a, mouseB, kNow - 10 * kMs);
         },
         unphasedAt(kNow), named(mouseB, R::wheelActivity, 10.0)},
        {"wheel input beats more recent movement",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             // The movement is 1 ms old and the wheel input 200 ms, but any wheel input inside its
             // 250 ms is preferred to movement.
             moveAt(a, mouseA, kNow - 1 * kMs);
             wheelAt(a, mouseB, kNow - 200 * kMs);
         },
         unphasedAt(kNow), named(mouseB, R::wheelActivity, 200.0)},
        {"movement only",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             // 2'500'000 ns give a lag of 2.5, so the fraction of a millisecond must be kept.
             moveAt(a, mouseB, kNow - 2'500'000);
         },
         unphasedAt(kNow), named(mouseB, R::anyActivity, 2.5)},
        {"gesture devices' input does not count",
         [](Attributor& a) {
             add(a, {&mouseA, &padP});
             // The pad's input is the newest by far, but an unphased event looks for input among
             // the wheel devices. That leaves mouseA, which has none and is named for being the
             // only one.
             wheelAt(a, padP, kNow - 1 * kMs);
         },
         unphasedAt(kNow), named(mouseA, R::soleWheelDevice)},
        {"activity of a key that is no device",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             a.recordActivity("9:9:ghost", true, kNow);
         },
         unphasedAt(kNow), unnamed(DeviceKind::wheelMouse)},
        {"latch still fresh",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB, &padP});
             // The latch is one nanosecond short of 800 ms old, and through it even an unphased
             // event goes to a touch surface.
             gestureAt(a, padP, kNow - 800 * kMs + 1);
         },
         unphasedAt(kNow), named(padP, R::latch)},
        {"latch just expired; a touch surface is no fallback",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB, &padP});
             // padP is also the last used device, and 800 ms lies well inside the 5 s of the
             // fallback. It is still passed over, because for unphased events the fallback takes
             // no touch surface.
             gestureAt(a, padP, kNow - 800 * kMs);
         },
         unphasedAt(kNow), unnamed(DeviceKind::wheelMouse)},
        {"last used mouse within 5 s",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             // The wheel input that made mouseB the last used is almost 5 s old, far past the 250
             // ms window, so only the fallback can name it.
             usedAt(a, mouseB, kNow - 5'000 * kMs + 1);
         },
         unphasedAt(kNow), named(mouseB, R::recentFallback)},
        {"last used mouse exactly 5 s ago",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             usedAt(a, mouseB, kNow - 5'000 * kMs);
         },
         unphasedAt(kNow), unnamed(DeviceKind::wheelMouse)},

        // Gesture path.
        {"phased, no devices", [](Attributor&) {}, phasedAt(kNow), unnamed(DeviceKind::trackpad)},
        {"phased, sole mouse never used", [](Attributor& a) { add(a, {&mouseA}); }, phasedAt(kNow),
         unnamed(DeviceKind::trackpad)},
        {"gesture input at the window bound",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             moveAt(a, padQ, kNow - 500 * kMs);
         },
         phasedAt(kNow), named(padQ, R::gestureActivity, 500.0)},
        {"gesture input one past the window",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             moveAt(a, padQ, kNow - 500 * kMs - 1);
         },
         phasedAt(kNow), unnamed(DeviceKind::trackpad)},
        {"gesture input stamped 5 ms after the event",
         [](Attributor& a) {
             add(a, {&padP, &magicM});
             moveAt(a, magicM, kNow + 5 * kMs);
         },
         phasedAt(kNow), named(magicM, R::gestureActivity, 0.0)},
        {"sole touch surface before a mouse that just scrolled",
         [](Attributor& a) {
             add(a, {&mouseA, &padP});
             // The wheel input is well inside the 120 ms for phased events from a mouse, so the
             // answer shows that the sole touch surface is tried before that rule.
             wheelAt(a, mouseA, kNow - 10 * kMs);
         },
         phasedAt(kNow), named(padP, R::soleGestureDevice)},
        {"phased from a mouse at the window bound",
         [](Attributor& a) {
             add(a, {&mouseA, &padP, &padQ});
             // Neither pad has any input and there are two of them, so the gesture rules name
             // nothing and the mouse's wheel input gets its turn.
             wheelAt(a, mouseA, kNow - 120 * kMs);
         },
         phasedAt(kNow), named(mouseA, R::phasedFromWheelDevice, 120.0)},
        {"phased from a mouse one past the window",
         [](Attributor& a) {
             add(a, {&mouseA, &padP, &padQ});
             wheelAt(a, mouseA, kNow - 120 * kMs - 1);
         },
         phasedAt(kNow), unnamed(DeviceKind::trackpad)},
        {"phased: mouse movement is no wheel input",
         [](Attributor& a) {
             add(a, {&mouseA});
             moveAt(a, mouseA, kNow - 1 * kMs);
         },
         phasedAt(kNow), unnamed(DeviceKind::trackpad)},
        {"two touch surfaces, last used an hour ago",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             gestureAt(a, padP, kNow - 3'600'000 * kMs);
         },
         phasedAt(kNow), named(padP, R::recentFallback)},
        {"two touch surfaces, last used a mouse",
         [](Attributor& a) {
             add(a, {&mouseA, &padP, &padQ});
             // The mouse was used 1 s ago, but a phased event falls back only on a touch surface.
             // Its wheel input is also too old for the 120 ms window.
             usedAt(a, mouseA, kNow - 1'000 * kMs);
         },
         phasedAt(kNow), unnamed(DeviceKind::trackpad)},
        {"no touch surface, last used a mouse",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             usedAt(a, mouseA, kNow - 1'000 * kMs);
         },
         phasedAt(kNow), unnamed(DeviceKind::trackpad)},

        // The latch.
        {"changed phase takes the fresh latch over newer input",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             gestureAt(a, padP, kNow - 800 * kMs + 1);
             // padQ's input is newer, but a changed event continues a gesture and so stays with
             // the latched padP.
             moveAt(a, padQ, kNow - 1 * kMs);
         },
         phasedAt(kNow, 2), named(padP, R::latch)},
        {"changed phase with the latch just expired",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             // At 800 ms the latch has expired, and padP's own input is past the 500 ms window as
             // well, which leaves padQ with a lag of 1 ms.
             gestureAt(a, padP, kNow - 800 * kMs);
             moveAt(a, padQ, kNow - 1 * kMs);
         },
         phasedAt(kNow, 2), named(padQ, R::gestureActivity, 1.0)},
        {"began ignores the latch",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             gestureAt(a, padP, kNow - 10 * kMs);
             // Both pads have input inside the window. Began starts a new gesture, so the latch on
             // padP is skipped and the newer input wins.
             moveAt(a, padQ, kNow - 1 * kMs);
         },
         phasedAt(kNow, 1), named(padQ, R::gestureActivity, 1.0)},
        {"may-begin ignores the latch",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             gestureAt(a, padP, kNow - 10 * kMs);
             moveAt(a, padQ, kNow - 1 * kMs);
         },
         phasedAt(kNow, 128), named(padQ, R::gestureActivity, 1.0)},
        {"momentum only takes the latch",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             gestureAt(a, padP, kNow - 10 * kMs);
             moveAt(a, padQ, kNow - 1 * kMs);
         },
         phasedAt(kNow, 0, 2), named(padP, R::latch)},
        {"momentum only without a latch takes the gesture path",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             moveAt(a, padQ, kNow - 1 * kMs);
         },
         phasedAt(kNow, 0, 3), named(padQ, R::gestureActivity, 1.0)},
        {"latch set after the event's time is not fresh",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             // The latch lies 10 ms ahead of the event, so it isn't used, and padP's input is
             // beyond the 5 ms allowed for late stamps. What remains is padP as the last used
             // device.
             gestureAt(a, padP, kNow + 10 * kMs);
         },
         phasedAt(kNow, 2), named(padP, R::recentFallback)},
        {"latched device removed",
         [](Attributor& a) {
             add(a, {&padP, &padQ});
             gestureAt(a, padP, kNow - 10 * kMs);
             // Removal takes the latch and the last used key along, and padQ is now the only touch
             // surface.
             a.deviceRemoved(padP.key());
         },
         phasedAt(kNow, 2), named(padQ, R::soleGestureDevice)},
    };
    for (const auto& c : cases) {
        // The cases share one expectation, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.name);
        Attributor attributor;
        c.setup(attributor);
        EXPECT_EQ(attributor.attribute(c.sample), c.expected);
    }
}

// The latest input is looked up in tables kept beside the devices; every change of a device or
// of its input must leave them as a fresh pass over the devices would find things.
TEST(Attributor, TheLatestInputFollowsEveryChangeOfTheTable) {
    using R = AttributionReason;
    const DeviceInfo touchA("Trackpad A", 1133, 49, "USB", "A", 0);  // mouseA's key, a touch kind
    const DecisionCase cases[] = {
        {"input recorded later but stamped earlier replaces the newer stamp",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             wheelAt(a, mouseA, kNow);
             // The second call moves mouseA's time back from 0 to 300 ms before the event, outside
             // the window. If the larger stamp were kept, mouseA would win with a lag of 0.
             wheelAt(a, mouseA, kNow - 300 * kMs);
             wheelAt(a, mouseB, kNow - 100 * kMs);
         },
         unphasedAt(kNow), named(mouseB, R::wheelActivity, 100.0)},
        {"input too far ahead of the event does not hide earlier input",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             // 6 ms ahead is over the 5 ms allowed. A lookup that tried only the newest stamp
             // would stop here and miss mouseB's input of 20 ms ago.
             wheelAt(a, mouseA, kNow + 6 * kMs);
             wheelAt(a, mouseB, kNow - 20 * kMs);
         },
         unphasedAt(kNow), named(mouseB, R::wheelActivity, 20.0)},
        {"a device stored again as a touch surface leaves the wheel devices",
         [&](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             wheelAt(a, mouseA, kNow - 10 * kMs);
             // touchA has mouseA's key and takes its place, so the wheel input recorded under that
             // key no longer speaks for a wheel device.
             a.deviceAdded(touchA);
         },
         unphasedAt(kNow), named(mouseB, R::soleWheelDevice)},
        {"... and joins the touch surfaces with its input",
         [&](Attributor& a) {
             add(a, {&mouseA, &mouseB, &padP});
             moveAt(a, mouseA, kNow - 10 * kMs);
             // Input is kept by key and outlives the change of kind, which is why touchA is named
             // with the 10 ms lag of input recorded while it was mouseA.
             a.deviceAdded(touchA);
         },
         phasedAt(kNow, 1), named(touchA, R::gestureActivity, 10.0)},
        {"a removed device's input is gone from the tables",
         [](Attributor& a) {
             add(a, {&mouseA, &mouseB});
             wheelAt(a, mouseA, kNow - 10 * kMs);
             a.deviceRemoved(mouseA.key());
         },
         unphasedAt(kNow), named(mouseB, R::soleWheelDevice)},
        {"the sole touch surface once the second has gone",
         [](Attributor& a) {
             add(a, {&mouseA, &padP, &padQ});
             a.deviceRemoved(padQ.key());
         },
         phasedAt(kNow, 1), named(padP, R::soleGestureDevice)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attributor attributor;
        c.setup(attributor);
        EXPECT_EQ(attributor.attribute(c.sample), c.expected);
    }
}

TEST(Attributor, AttributingUpdatesLastUsedAndLatch) {
    Attributor a;
    // Nothing named: neither changes.
    EXPECT_EQ(a.attribute(unphasedAt(kNow)), unnamed(DeviceKind::wheelMouse));
    EXPECT_EQ(a.attribute(phasedAt(kNow)), unnamed(DeviceKind::trackpad));
    EXPECT_FALSE(a.lastUsedKey());
    EXPECT_FALSE(a.latchKey());

    add(a, {&mouseA, &padP});
    a.attribute(unphasedAt(kNow));  // unphased: last used only
    EXPECT_EQ(a.lastUsedKey(), mouseA.key());
    EXPECT_EQ(a.lastUsedTime(), kNow);
    EXPECT_FALSE(a.latchKey());

    a.attribute(phasedAt(kNow + 1, 1));  // a began event sets the latch too
    EXPECT_EQ(a.lastUsedKey(), padP.key());
    EXPECT_EQ(a.latchKey(), padP.key());
    EXPECT_EQ(a.latchTime(), kNow + 1);

    // Momentum-only events refresh the latch, which keeps a long fling on its device.
    for (std::uint64_t t = kNow + 700 * kMs; t < kNow + 3'000 * kMs; t += 700 * kMs) {
        // Each event comes 700 ms after the one before, under the 800 ms timeout. Without the
        // refresh the second one, at 1400 ms, would find the latch expired.
        EXPECT_EQ(a.attribute(phasedAt(t, 0, 2)).reason, AttributionReason::latch);
        EXPECT_EQ(a.latchTime(), t);
    }
}

TEST(Attributor, RemovalForgetsDeviceActivityLatchAndLastUsed) {
    Attributor a;
    add(a, {&mouseA, &padP, &padQ});
    gestureAt(a, padP, kNow);
    ASSERT_EQ(a.latchKey(), padP.key());
    ASSERT_EQ(a.lastUsedKey(), padP.key());

    a.deviceRemoved(padQ.key());  // another device: state stays
    EXPECT_EQ(a.latchKey(), padP.key());
    EXPECT_EQ(a.lastUsedKey(), padP.key());

    a.deviceRemoved(padP.key());
    EXPECT_FALSE(a.latchKey());
    EXPECT_FALSE(a.lastUsedKey());
    EXPECT_EQ(a.latchTime(), kNow);  // the times stay as they were
    EXPECT_EQ(a.lastUsedTime(), kNow);
    EXPECT_FALSE(a.activity(padP.key()));
    EXPECT_EQ(a.info(padP.key()), nullptr);

    // The next events fall back to the remaining rules.
    EXPECT_EQ(a.attribute(phasedAt(kNow + 1)), unnamed(DeviceKind::trackpad));
    // mouseA is now the only device left, so the unphased event is its own, while the phased one
    // above found no touch surface to name.
    EXPECT_EQ(a.attribute(unphasedAt(kNow + 2)), named(mouseA, AttributionReason::soleWheelDevice));

    // A device that comes back starts without its old activity.
    add(a, {&padP});
    EXPECT_EQ(a.attribute(phasedAt(kNow + 3, 1)),
              named(padP, AttributionReason::soleGestureDevice));
    // Removing a key that was never added has to be harmless; the test only needs the call to
    // return.
    a.deviceRemoved("never:added:key");
}

TEST(Attributor, RecordActivityKeepsTheLastWheelTimeAcrossOtherInput) {
    Attributor a;
    a.recordActivity("k", false, 5);
    // The pair is the last wheel time and the last time of any input. The 0 means that no wheel
    // input has come yet, and input is kept even for a key without a device.
    EXPECT_EQ(a.activity("k"), (Attributor::Activity{0, 5}));
    a.recordActivity("k", true, 7);
    EXPECT_EQ(a.activity("k"), (Attributor::Activity{7, 7}));
    a.recordActivity("k", false, 9);
    EXPECT_EQ(a.activity("k"), (Attributor::Activity{7, 9}));
    EXPECT_FALSE(a.activity("other"));
}

TEST(Attributor, DeviceTableReplacesByKeyAndListsInKeyOrder) {
    Attributor a;
    EXPECT_TRUE(a.connected().empty());
    add(a, {&padQ, &mouseB, &padP});
    a.recordActivity(mouseA.key(), true, kNow);  // activity alone is no device
    // The key parts 1133, 49 and B are those of mouseB, so this replaces that entry although the
    // name and the last argument differ.
    const DeviceInfo renamed("Renamed", 1133, 49, "USB", "B", 3);
    a.deviceAdded(renamed);
    EXPECT_EQ(a.connected(), (std::vector<DeviceInfo>{renamed, padP, padQ}));
    ASSERT_NE(a.info(padP.key()), nullptr);
    EXPECT_EQ(*a.info(padP.key()), padP);
    EXPECT_EQ(a.info(mouseA.key()), nullptr);

    // A device that arrives after its activity was recorded sees it.
    add(a, {&mouseA});
    EXPECT_EQ(a.attribute(unphasedAt(kNow)), named(mouseA, AttributionReason::wheelActivity, 0.0));
}

TEST(Attributor, DefaultTuningAndOwnWindows) {
    Attributor a;
    EXPECT_EQ(a.tuning().wheelWindowNs, 250 * kMs);
    EXPECT_EQ(a.tuning().gestureWindowNs, 500 * kMs);
    EXPECT_EQ(a.tuning().phasedWheelWindowNs, 120 * kMs);
    EXPECT_EQ(a.tuning().latchTimeoutNs, 800 * kMs);
    EXPECT_EQ(a.tuning().recentFallbackNs, 5'000 * kMs);

    add(a, {&mouseA, &mouseB});
    // 300 ms is outside the default window of 250. The windows are applied when an event is
    // attributed, so widening them afterwards brings this input back in.
    wheelAt(a, mouseA, kNow - 300 * kMs);
    Attributor::Tuning wide;
    wide.wheelWindowNs = 300 * kMs;
    a.setTuning(wide);
    EXPECT_EQ(a.attribute(unphasedAt(kNow)),
              named(mouseA, AttributionReason::wheelActivity, 300.0));
}

TEST(Attributor, TimesNearTheTopOfTheClockDoNotWrap) {
    Attributor a;
    add(a, {&mouseA, &mouseB});
    // Only 1000 ns remain above this time, so adding the 5 ms allowance for late stamps would wrap
    // to about 5 ms after zero, and input at the event's own time would seem to lie in the future.
    const std::uint64_t top = UINT64_MAX - 1'000;
    wheelAt(a, mouseA, top);
    EXPECT_EQ(a.attribute(unphasedAt(top)), named(mouseA, AttributionReason::wheelActivity, 0.0));
    // Input from the start of the clock is far outside the window, however the bounds are added.
    Attributor b;
    add(b, {&mouseA, &mouseB});
    wheelAt(b, mouseA, 1);
    EXPECT_EQ(b.attribute(unphasedAt(top)), unnamed(DeviceKind::wheelMouse));
}

}  // namespace
}  // namespace pivora
