/*
 * Runs a whole Engine, with its HID monitor, event tap and attributor, against a simulated
 * session. Requests add devices and send input values and scrolls; each scroll passes through the
 * tap to Engine::handle(), and the reply shows the event after any negation. The tests check the
 * wiring between the parts: who receives the input, where problems are reported, and that nothing
 * is left in the session once the engine is gone. An engine must be started, and the main run loop
 * drained, before input reaches it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "PivoraCore/Scroll/Engine.hpp"
#include "SessionCenterFixture.hpp"
#include "pivora-session/SessionClient.hpp"
#include "support/SessionDevices.hpp"

namespace pivora {
namespace {

using nlohmann::json;

// These are references, which need no value at start-up. Copies would depend on the shared
// constants having been initialised first.
const json& kMouse = test::kWheelMouseRequest;
const json& kPad = test::kTrackpadRequest;
const std::string& kMouseKey = test::kWheelMouseKey;
const std::string& kPadKey = test::kTrackpadKey;

constexpr auto* value = &test::hidValueRequest;
constexpr auto* scroll = &test::scrollRequest;

// The engine keeps a pointer to the base fixture's center. As a member of the derived class it is
// destroyed before the base's members, so the pointer stays valid for its whole life.
class EngineAssemblyTest : public test::SessionCenterTest {
  protected:
    EngineAssemblyTest() { permit(true, true); }

    Engine& makeEngine() {
        engine.emplace(OverrideStore(defaults), clock, &center);
        return *engine;
    }
    // The engine running as the application starts it.
    Engine& runningEngine() {
        Engine& e = makeEngine();
        e.hid().start();
        EXPECT_TRUE(e.tap().start());
        // Lets work queued on the main loop by the two starts finish, so a test can send requests
        // at once.
        platform::RunLoop::main().runUntilIdle();
        return e;
    }

    std::optional<Engine> engine;
};

TEST_F(EngineAssemblyTest, RightAfterConstructionNothingRuns) {
    // The mouse is present before the engine is built, so the empty device list below shows that
    // devices are not picked up until the monitor starts.
    ok(kMouse);
    Engine& e = makeEngine();
    EXPECT_FALSE(e.tap().isRunning());
    EXPECT_FALSE(e.hid().isStarted());
    EXPECT_TRUE(e.attributor().connected().empty());
    EXPECT_FALSE(e.log().isOn());
    EXPECT_TRUE(e.enabled());
    EXPECT_FALSE(e.last());
    // The monitor must feed the very attributor that the engine asks; with a second one, handle()
    // would know no devices.
    EXPECT_EQ(&e.hid().attributor(), &e.attributor());

    // Draining the loop shows that the constructor did not queue a delayed start either.
    platform::RunLoop::main().runUntilIdle();
    const json state = session->state();
    EXPECT_EQ(state["taps"], json::array());
    EXPECT_EQ(state["hidManagerOpen"], false);
    EXPECT_EQ(ok(scroll(0))["fields"], scroll(0)["fields"]);
    EXPECT_FALSE(e.last()) << "no event reaches handle() before the tap starts";
    EXPECT_TRUE(e.attributor().connected().empty());
}

// The whole road, once in process and once through the control socket as another process
// would drive it.
TEST_F(EngineAssemblyTest, ScrollsAreNegatedPerDeviceOnTheirWayThroughTheSession) {
    // Both passes share one session. Each ends by removing its two devices and its engine, so the
    // second starts without them and can use refs 1 and 2 again.
    for (const bool throughSocket : {false, true}) {
        SCOPED_TRACE(throughSocket ? "through the socket" : "in process");
        std::optional<tools::ControlConnection> connection;
        if (throughSocket) connection.emplace(session->socketPath());
        // Takes raw text and not JSON, so that a malformed line can be sent as well. ask() below
        // is for requests that have to succeed.
        auto line = [&](const std::string& text) {
            if (!connection) return json::parse(session->performLine(text));
            json reply;
            whileServing([&] { reply = json::parse(connection->request(text)); });
            return reply;
        };
        auto ask = [&](const json& request) {
            json reply = line(request.dump());
            EXPECT_EQ(reply["ok"], true) << request << " -> " << reply;
            return reply;
        };

        Engine& e = runningEngine();
        ask(kMouse);
        ask(kPad);
        ASSERT_EQ(e.attributor().connected().size(), 2u);
        EXPECT_TRUE(e.systemIsNatural());

        // A bad line in between changes nothing.
        EXPECT_EQ(line("{\"cmd\": \"hid.add\", \"ref\": 3, \"properties\": [")["ok"], false);
        EXPECT_EQ(line(value(9, 1, 0x38, 1).dump())["ok"], false) << "unknown ref";
        EXPECT_EQ(e.attributor().connected().size(), 2u);

        // The long pause keeps earlier activity out of the decision. The wheel value then comes 10
        // ms before the scroll, which is the 10.0 in the expected attribution.
        now += 1'000 * kMs;
        EXPECT_EQ(ask(value(1, 1, 0x38, -1))["delivered"], 1);
        now += 10 * kMs;
        json reply = ask(scroll(0));
        // Fields 88 and 99 are zero, so this is an unphased wheel scroll. The session is natural
        // and the mouse is to scroll traditionally, so the signs are turned: field 11 goes in as
        // -1 and comes out as 1.
        EXPECT_EQ(reply["fields"], json({{"11", 1},
                                         {"12", 0},
                                         {"13", 0},
                                         {"88", 0},
                                         {"96", 12},
                                         {"97", -3},
                                         {"98", 0},
                                         {"99", 0}}));
        // Negating 0.0 gives -0.0. The two compare equal, so this check accepts either sign of
        // zero.
        EXPECT_EQ(reply["doubles"], json({{"93", 1.25}, {"94", -0.0}, {"95", -0.0}}));
        ASSERT_TRUE(e.last());
        EXPECT_EQ(e.last()->attribution, (Attribution{kMouseKey, DeviceKind::wheelMouse,
                                                      AttributionReason::wheelActivity, 10.0}));
        EXPECT_TRUE(e.last()->flipped);
        EXPECT_EQ(e.last()->name, "Wheel Mouse");

        now += 1'000 * kMs;
        ask(value(2, 1, 0x30, 3));
        now += 5 * kMs;
        // Two events of one gesture: the first settles on the trackpad, and the second keeps it,
        // as the latch reason after the loop shows. Neither is negated, because a trackpad already
        // suits the natural setting.
        for (const int phase : {1, 2}) {
            reply = ask(scroll(phase));
            EXPECT_EQ(reply["fields"], scroll(phase)["fields"]) << "passes unflipped";
            EXPECT_EQ(reply["doubles"], scroll(phase)["doubles"]);
            EXPECT_FALSE(e.last()->flipped);
            EXPECT_EQ(e.last()->name, "Magic Trackpad");
            EXPECT_EQ(e.last()->attribution.deviceKey, kPadKey);
        }
        EXPECT_EQ(e.last()->attribution.reason, AttributionReason::latch);

        ask({{"cmd", "hid.remove"}, {"ref", 1}});
        EXPECT_EQ(e.attributor().connected().size(), 1u);
        ask({{"cmd", "hid.remove"}, {"ref", 2}});
        EXPECT_TRUE(e.attributor().connected().empty());
        // Removes this pass's engine while the session is still running, ahead of the new one that
        // the socket pass makes.
        engine.reset();
    }
}

TEST_F(EngineAssemblyTest, TheTapsHandlerIsTheEngine) {
    Engine& e = runningEngine();
    ok(kMouse);
    platform::Event event;
    event.setIntegerValueField(11, -1);
    const bool direct = e.handle(event);
    const auto directAttribution = e.last()->attribution;
    const json reply = ok(scroll(0));
    // handle() returns only the decision and the tap does the negating, so -1 comes back as 1
    // exactly when the direct call said to flip.
    EXPECT_EQ(reply["fields"]["11"], direct ? 1 : -1);
    EXPECT_EQ(e.last()->attribution.deviceKey, directAttribution.deviceKey);
    // Only the device keys are compared, since the reasons may differ: the direct call made the
    // mouse the last used device, and the second scroll falls back on that.
    EXPECT_EQ(e.last()->attribution.reason, AttributionReason::recentFallback);

    e.setEnabled(false);
    EXPECT_EQ(ok(scroll(0))["fields"], scroll(0)["fields"]) << "disabled: nothing is negated";
}

TEST_F(EngineAssemblyTest, TheMonitorAndTheTapReportToTheEnginesCenter) {
    // Must come before the engine starts, because the monitor opens the HID manager in start().
    ok({{"cmd", "system"}, {"hidOpenResult", 0x2c5}});
    Engine& e = runningEngine();
    ok({{"cmd", "tap.disable"}, {"reason", "timeout"}});
    ok({{"cmd", "system"}, {"hidOpenResult", nullptr}});
    ok({{"cmd", "hid.add"},
        {"ref", 5},
        {"properties", json::object()},
        {"elements", nullptr},
        {"usages", {{1, 2}}}});
    // Comparing the whole list also proves that the device added without elements reported
    // nothing. The open result is printed in hexadecimal without a prefix.
    EXPECT_EQ(problems(), (std::vector<std::string>{"ERROR hid_open_failed IOReturn 2c5",
                                                    "WARN event_tap_disabled timeout"}));
    // A timeout is reported but does not end the tap: it is still running and has been enabled
    // again.
    EXPECT_TRUE(e.tap().isRunning());
    EXPECT_EQ(session->state()["taps"][0]["enabled"], true);
}

TEST_F(EngineAssemblyTest, AGoneEngineLeavesNoTapOrManagerBehind) {
    runningEngine();
    ok(kMouse);
    // The mouse stays connected while the engine goes, so the checks below show that its input
    // finds no receiver: the scroll is unchanged and the wheel value is delivered to nobody.
    engine.reset();
    const json state = session->state();
    EXPECT_EQ(state["taps"], json::array());
    EXPECT_EQ(state["hidManagerOpen"], false);
    EXPECT_EQ(ok(scroll(0))["fields"], scroll(0)["fields"]);
    EXPECT_EQ(ok(value(1, 1, 0x38, 1))["delivered"], 0);
    ok({{"cmd", "hid.remove"}, {"ref", 1}});
}

}  // namespace
}  // namespace pivora
