/*
 * Drives Engine::handle() directly, without a tap or a session, and checks its decision, the
 * remembered last event, the log row and the event hook. Devices and activity are put into the
 * attributor by hand, and a test clock that advances at each reading makes event times and
 * processing times exact. The system preference and the stored overrides come from files below a
 * temporary HOME. The preference has to be written before the engine is built, since it is read
 * there and afterwards only by the refresh timer.
 */
#include <gtest/gtest.h>

#include <functional>

#include "CsvReader.hpp"
#include "PivoraCore/Scroll/Engine.hpp"
#include "PivoraPlatform/Event.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint64_t kMs = 1'000'000;
// 1.5 microseconds. Two steps give the 3.0 in the log's processing time column, and the number of
// readings can be worked out from how far the clock has moved.
constexpr std::uint64_t kStep = 1'500;  // each reading of the test clock moves it this far

// The quotes and the comma in this name send it through the log's CSV quoting. The two mice differ
// only in name and serial, giving the keys 1133:49:A and 1133:49:B; the two pads differ in the
// serial alone.
const DeviceInfo mouse("Logi \"MX\", Master", 1133, 49, "USB", "A", 0);
const DeviceInfo otherMouse("Wheel Mouse", 1133, 49, "USB", "B", 0);
const DeviceInfo pad("Magic Trackpad", 1452, 804, "Bluetooth", "P", 0);
const DeviceInfo otherPad("Magic Trackpad", 1452, 804, "Bluetooth", "Q", 0);

platform::Event scrollEvent(std::int64_t phase = 0, std::int64_t momentum = 0) {
    platform::Event event;
    event.setIntegerValueField(99, phase);
    event.setIntegerValueField(123, momentum);
    // Set for a gesture or its momentum, and clear for a plain wheel step.
    event.setIntegerValueField(88, phase != 0 || momentum != 0);
    // The four amounts all differ, so a swapped pair of log columns cannot go unnoticed.
    event.setIntegerValueField(96, -30);
    event.setIntegerValueField(97, 4);
    event.setIntegerValueField(11, -3);
    event.setIntegerValueField(12, 1);
    return event;
}

// The order of the members matters. defaults needs the path of home, so home comes first; the
// engine's clock uses now, so the engine comes last and is destroyed before it.
class EngineTest : public ::testing::Test {
  protected:
    EngineTest() { env.set("HOME", home.path().string()); }

    // Takes any JSON value, not just a bool, so that a test can store a preference of the wrong
    // type.
    void setSystemPreference(const json& value) {
        test::writeFile(home / "Library/Preferences/.GlobalPreferences.json",
                        json{{"com.apple.swipescrolldirection", value}}.dump());
    }
    Engine& makeEngine() {
        // The clock returns the current time and then advances it. The first reading is therefore
        // the value of now before the call, and the next one is 1,500 ns later.
        engine.emplace(OverrideStore(defaults), [this] {
            const std::uint64_t t = now;
            now += kStep;
            return t;
        });
        return *engine;
    }
    // The time handle() will give the next event: its second clock reading.
    std::uint64_t nextEventTime() const { return now + kStep; }

    std::vector<test::CsvRecord> logRows() {
        auto records = test::readCsv(test::readFile(engine->log().path()));
        // Call this only after the log has been switched on: it relies on the header being there,
        // and erasing from an empty vector is undefined.
        records.erase(records.begin());  // the header
        return records;
    }

    test::TemporaryDirectory home;
    test::ScopedEnvironment env;
    platform::UserDefaults defaults{home / "prefs.json"};
    std::uint64_t now = 50'000 * kMs;
    std::optional<Engine> engine;
};

TEST_F(EngineTest, StartsEnabledWithNothingSeen) {
    Engine& e = makeEngine();
    EXPECT_TRUE(e.enabled());
    EXPECT_FALSE(e.last());
    EXPECT_FALSE(e.log().isOn());
    EXPECT_TRUE(e.attributor().connected().empty());
    // A missing preference counts as natural.
    EXPECT_TRUE(e.systemIsNatural());  // no preference stored
}

struct HandleCase {
    const char* name;
    bool systemNatural;
    // Gets the time that the event will have, so a case can place activity at an exact distance
    // before it.
    std::function<void(Engine&, std::uint64_t eventTime)> setup;
    platform::Event event;
    bool flipped;
    Attribution attribution;
    const char* deviceName;
    const char* lagColumn;
};

// Without an override a wheel mouse should scroll traditionally and a trackpad naturally; an event
// is flipped when that differs from the system setting. On natural the mouse flips and the
// trackpad does not, on traditional it is the reverse, and an override replaces the default for
// its one device.
TEST_F(EngineTest, HandleDecidesRemembersAndLogs) {
    using R = AttributionReason;
    auto devices = [](std::vector<const DeviceInfo*> list) {
        return [list](Engine& e, std::uint64_t) {
            for (const DeviceInfo* d : list)
                e.attributor().deviceAdded(*d);
        };
    };
    auto wheelBefore = [](std::uint64_t before, const DeviceInfo& d) {
        // Captures the device by reference, which holds because the devices are constants of the
        // whole file and outlive the table.
        return [before, &d](Engine& e, std::uint64_t t) {
            e.attributor().deviceAdded(d);
            // With 10 ms as the distance, this becomes the lag of 10.0 in the attribution and
            // "10.00" in the log.
            e.attributor().recordActivity(d.key(), true, t - before);
        };
    };
    const HandleCase cases[] = {
        {"wheel mouse on natural",
         true,
         wheelBefore(10 * kMs, mouse),
         scrollEvent(),
         true,
         {mouse.key(), DeviceKind::wheelMouse, R::wheelActivity, 10.0},
         mouse.name().c_str(),
         "10.00"},
        {"override natural on that mouse",
         true,
         [&](Engine& e, std::uint64_t t) {
             wheelBefore(10 * kMs, mouse)(e, t);
             // The same input as the case before; only the override changes the result from
             // flipped to not flipped.
             e.overrides().set(OverrideMode::natural, mouse.key());
         },
         scrollEvent(),
         false,
         {mouse.key(), DeviceKind::wheelMouse, R::wheelActivity, 10.0},
         mouse.name().c_str(),
         "10.00"},
        {"override traditional on a trackpad",
         true,
         [&](Engine& e, std::uint64_t t) {
             devices({&pad})(e, t);
             e.overrides().set(OverrideMode::traditional, pad.key());
         },
         scrollEvent(2),
         true,
         {pad.key(), DeviceKind::trackpad, R::soleGestureDevice, {}},
         "Magic Trackpad",
         ""},
        {"no devices, unphased",
         true,
         devices({}),
         scrollEvent(),
         true,
         {{}, DeviceKind::wheelMouse, R::heuristic, {}},
         "(unidentified)",
         ""},
        {"no devices, phased",
         true,
         devices({}),
         scrollEvent(2),
         false,
         {{}, DeviceKind::trackpad, R::heuristic, {}},
         "(unidentified)",
         ""},
        {"trackpad on traditional",
         false,
         devices({&pad}),
         scrollEvent(1),
         true,
         {pad.key(), DeviceKind::trackpad, R::soleGestureDevice, {}},
         "Magic Trackpad",
         ""},
        {"wheel mouse on traditional",
         false,
         devices({&otherMouse}),
         scrollEvent(),
         false,
         {otherMouse.key(), DeviceKind::wheelMouse, R::soleWheelDevice, {}},
         "Wheel Mouse",
         ""},
        {"latched trackpad",
         true,
         [&](Engine& e, std::uint64_t t) {
             devices({&pad, &otherPad})(e, t);
             // With two trackpads neither is the sole gesture device. Activity 600 ms before the
             // event lets the gesture 500 ms before it settle on pad, and the handled event then
             // follows that latch.
             e.attributor().recordActivity(pad.key(), false, t - 600 * kMs);
             // A failed ASSERT leaves only this lambda, so the case would carry on and report
             // further failures.
             ASSERT_EQ(e.attributor().attribute({t - 500 * kMs, 2, 0, true}).deviceKey, pad.key());
         },
         scrollEvent(2),
         false,
         {pad.key(), DeviceKind::trackpad, R::latch, {}},
         "Magic Trackpad",
         ""},
        {"recently used mouse",
         true,
         [&](Engine& e, std::uint64_t t) {
             devices({&mouse, &otherMouse})(e, t);
             // Two mice rule out the sole-device reason, and activity 4 s old no longer counts as
             // wheel activity for the event. What remains is the mouse that was used last, which
             // the attribution in the next statement establishes.
             e.attributor().recordActivity(otherMouse.key(), true, t - 4'000 * kMs);
             ASSERT_EQ(e.attributor().attribute({t - 4'000 * kMs, 0, 0, false}).deviceKey,
                       otherMouse.key());
         },
         scrollEvent(),
         true,
         {otherMouse.key(), DeviceKind::wheelMouse, R::recentFallback, {}},
         "Wheel Mouse",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSystemPreference(c.systemNatural);
        // All cases share the defaults. The traditional override for the trackpad, if kept, would
        // stop the flip expected in the "trackpad on traditional" case.
        defaults.remove(OverrideStore::kStoreKey);
        Engine& e = makeEngine();
        e.log().setOn(true);
        ASSERT_TRUE(e.log().isOn());
        // The log file also lives on from case to case, so the new row is found by comparing
        // counts.
        const std::size_t rowsBefore = logRows().size();
        // Correct only while the log is on, when handle() reads the clock at its start, for the
        // event time and at its end. It also needs a setup that does not read the clock itself.
        const std::uint64_t eventTime = nextEventTime();
        c.setup(e, eventTime);

        const auto wallBefore = std::chrono::system_clock::now();
        EXPECT_EQ(e.handle(c.event), c.flipped);
        ASSERT_TRUE(e.last());
        EXPECT_EQ(e.last()->attribution, c.attribution);
        EXPECT_EQ(e.last()->flipped, c.flipped);
        EXPECT_EQ(e.last()->name, c.deviceName);
        EXPECT_GE(e.last()->time, wallBefore);

        const auto rows = logRows();
        ASSERT_EQ(rows.size(), rowsBefore + 1);
        const auto& row = rows.back();
        ASSERT_EQ(row.size(), 16u);
        const double wall = std::stod(row[0]);
        EXPECT_NEAR(wall, std::chrono::duration<double>(wallBefore.time_since_epoch()).count(), 60);
        // The wall time cannot be predicted, so it is copied from the row after the check above.
        // The scroll amounts are those of the incoming event, before any negation, in the flipped
        // cases too.
        const test::CsvRecord expected = {
            row[0],
            std::to_string(eventTime),
            c.deviceName,
            std::string(rawValue(c.attribution.kind)),
            std::string(rawValue(c.attribution.reason)),
            c.lagColumn,
            c.flipped ? "1" : "0",
            c.systemNatural ? "1" : "0",
            std::to_string(c.event.integerValueField(99)),
            std::to_string(c.event.integerValueField(123)),
            c.event.integerValueField(88) ? "1" : "0",
            "-30",
            "4",
            "-3",
            "1",
            "3.0",  // two readings of the test clock after the start of handling
        };
        EXPECT_EQ(row, expected);
    }
}

TEST_F(EngineTest, DisabledEngineTouchesNothing) {
    Engine& e = makeEngine();
    e.attributor().deviceAdded(mouse);
    e.log().setOn(true);
    ASSERT_TRUE(e.handle(scrollEvent()));
    const auto lastBefore = e.last()->attribution;
    const auto usedTime = e.attributor().lastUsedTime();
    const auto rowsBefore = logRows().size();

    e.setEnabled(false);
    // Handling an event reads the clock, so an unmoved clock shows that a disabled engine returns
    // before doing any work.
    const std::uint64_t clockBefore = now;
    e.attributor().deviceAdded(pad);
    EXPECT_FALSE(e.handle(scrollEvent(2)));
    EXPECT_EQ(now, clockBefore) << "the clock was read";
    EXPECT_EQ(e.last()->attribution, lastBefore);
    EXPECT_EQ(e.attributor().lastUsedKey(), mouse.key());
    EXPECT_EQ(e.attributor().lastUsedTime(), usedTime);
    // The event has a phase and the trackpad is connected, so handling it would have latched.
    EXPECT_FALSE(e.attributor().latchKey());
    EXPECT_EQ(logRows().size(), rowsBefore);

    e.setEnabled(true);
    // The same event again, now enabled. It does latch, which shows that the checks above did not
    // hold by accident.
    EXPECT_FALSE(e.handle(scrollEvent(2)));  // the trackpad, natural on natural
    EXPECT_EQ(e.attributor().latchKey(), pad.key());
}

TEST_F(EngineTest, EachEventReachesTheHookAndNoRowIsWrittenWhileTheLogIsOff) {
    Engine& e = makeEngine();
    std::vector<Engine::LastEvent> seen;
    e.setOnEvent([&seen](const Engine::LastEvent& event) { seen.push_back(event); });
    e.attributor().deviceAdded(mouse);
    e.handle(scrollEvent());
    // The mouse was the last used device, but once removed it must no longer be chosen: the second
    // event falls to the heuristic and has no name.
    e.attributor().deviceRemoved(mouse.key());
    e.handle(scrollEvent());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, mouse.name());
    EXPECT_EQ(seen[1].name, "(unidentified)");
    EXPECT_EQ(seen[1].attribution.reason, AttributionReason::heuristic);
    // Checks the file itself, as a log that was never switched on must not create one.
    EXPECT_FALSE(std::filesystem::exists(e.log().path()));
}

TEST_F(EngineTest, WithoutTheLogTheClockIsReadOncePerEvent) {
    Engine& e = makeEngine();
    e.attributor().deviceAdded(mouse);
    const std::uint64_t before = now;
    EXPECT_TRUE(e.handle(scrollEvent()));
    EXPECT_EQ(now, before + kStep) << "readings of the clock: " << (now - before) / kStep;
    // The single reading serves as the event's time. The other two exist only to measure the
    // processing time for a log row.
    EXPECT_EQ(e.attributor().lastUsedTime(), before) << "the one reading is the event's time";
}

TEST_F(EngineTest, StoredValuesOfAnyShapeNeverStopTheEngine) {
    const json shapes[] = {json::array({1, 2}), json("natural"), json{{"k", 1}}, json(nullptr),
                           json{{"k", {{"deep", "natural"}}}}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.dump());
        // Both stores hold the wrong shape before the engine is built. Each must then act as if
        // nothing were stored: the system counts as natural, the mouse as automatic, and so its
        // scroll is flipped.
        defaults.set(OverrideStore::kStoreKey, shape);
        setSystemPreference(shape);
        Engine& e = makeEngine();
        EXPECT_TRUE(e.systemIsNatural());
        e.attributor().deviceAdded(mouse);
        EXPECT_TRUE(e.handle(scrollEvent()));
        EXPECT_EQ(e.overrides().mode(mouse.key()), OverrideMode::automatic);
    }
}

TEST_F(EngineTest, SystemSettingIsReadAtConstructionAndRefreshedEveryThreeSeconds) {
    platform::RunLoop loop;
    // Time on this loop moves only through advance(), so the three-second interval is tested
    // exactly and without waiting.
    loop.useManualClock(true);
    setSystemPreference(false);
    Engine& e = makeEngine();
    EXPECT_FALSE(e.systemIsNatural());

    setSystemPreference(true);
    EXPECT_FALSE(e.systemIsNatural()) << "read before the timer runs";
    e.startRefreshingSystemPref(loop);
    // One millisecond short of the interval nothing may change; the next call reaches 3 s and the
    // timer reads the file.
    loop.advance(2999ms);
    EXPECT_FALSE(e.systemIsNatural());
    loop.advance(1ms);
    EXPECT_TRUE(e.systemIsNatural());

    // Restarting replaces the timer: the old cadence (next tick at 6 s) is gone.
    loop.advance(2s);  // 5 s
    // Restarted at 5 s, so the next tick is due at 8 s. The preference is changed before 6 s, so a
    // surviving old timer would show up in the check at 7 s.
    e.startRefreshingSystemPref(loop);
    setSystemPreference(false);
    loop.advance(2s);  // 7 s: the old timer would have ticked at 6 s
    EXPECT_TRUE(e.systemIsNatural());
    loop.advance(1s);  // 8 s: the new timer's first tick
    EXPECT_FALSE(e.systemIsNatural());

    // The timer dies with the engine (the sanitizer build would catch a tick on a dead one).
    engine.reset();
    // Takes the loop from 8 s to 18 s, over the moments 11, 14 and 17 s at which the timer would
    // have been due. The engine has to go before this point because loop is local and would
    // otherwise be destroyed first.
    loop.advance(10s);
}

}  // namespace
}  // namespace pivora
