/*
 * Drives HIDMonitor with simulated HID devices and checks what it passes on to a shared
 * Attributor. Requests such as hid.add, hid.value and hid.remove go to a headless session; the
 * monitor answers the resulting events by updating the attributor, its own reference count per
 * device key and a devices-changed callback. The fixture counts those callbacks, so many tests
 * look at the connected keys, the reference count and the counter together. Devices that are
 * already present when the monitor starts arrive only after the main run loop has run. Time is
 * moved by hand, which makes the recorded activity times exact.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "PivoraCore/Scroll/HIDMonitor.hpp"
#include "PivoraPlatform/HIDDevice.hpp"
#include "SessionCenterFixture.hpp"

namespace pivora {
namespace {

using nlohmann::json;

// Each pair is {usage page, usage}, the same order as in hid.value. On page 1, 0x30 is X, 0x31 is
// Y and 0x38 is the wheel.
const json kMouseElements = {{1, 2}, {9, 1}, {1, 0x30}, {1, 0x31}, {1, 0x38}};
// Has X, Y and touch usages on page 13 but no wheel element, so it has to qualify without {1,
// 0x38}.
const json kPadElements = {{13, 5}, {13, 0x22}, {1, 0x30}, {1, 0x31}};
const json kMouse = {{"Product", "Wheel Mouse"},
                     {"VendorID", 1133},
                     {"ProductID", 49},
                     {"Transport", "USB"},
                     {"SerialNumber", "M1"}};
const json kPad = {{"Product", "Magic Trackpad"},
                   {"VendorID", 1452},
                   {"ProductID", 804},
                   {"Transport", "Bluetooth"},
                   {"LocationID", 20}};
// A key is vendor:product:serial. Without a serial number the last part is "loc" and the location
// id, as in the pad's key.
const std::string kMouseKey = "1133:49:M1";
const std::string kPadKey = "1452:804:loc20";
const std::string kNoDeviceId = "ERROR device_detection_error device without vendor/product id";

// The monitor is built here but not started, so a test can place devices before or after the
// start.
class HIDMonitorTest : public test::SessionCenterTest {
  protected:
    // Grants input monitoring but not accessibility; without the former the HID manager fails to
    // open.
    HIDMonitorTest() {
        permit(false, true);
        monitor.setOnDevicesChanged([this] { ++changes; });
    }

    // The loop has to run because monitor.start() alone does not deliver the devices that are
    // already present.
    void start() {
        monitor.start();
        platform::RunLoop::main().runUntilIdle();
    }
    // A null elements value is sent and stands for an unavailable element list, while null usages
    // leave that entry out of the request.
    void add(std::int64_t ref, const json& properties, const json& elements,
             const json& usages = nullptr) {
        json request = {
            {"cmd", "hid.add"}, {"ref", ref}, {"properties", properties}, {"elements", elements}};
        if (!usages.is_null()) request["usages"] = usages;
        ok(request);
    }
    void remove(std::int64_t ref) { ok({{"cmd", "hid.remove"}, {"ref", ref}}); }
    // Returns how many managers got the value: 1 while the monitor's manager is open, even for a
    // device the monitor ignores, and 0 after stop() or destruction.
    int value(std::int64_t ref, int page, int usage, std::int64_t v) {
        return ok({{"cmd", "hid.value"},
                   {"ref", ref},
                   {"page", page},
                   {"usage", usage},
                   {"value", v}})["delivered"];
    }
    std::vector<std::string> connectedKeys() const {
        std::vector<std::string> keys;
        for (const auto& info : attributor->connected())
            keys.push_back(info.key());
        return keys;
    }

    std::shared_ptr<Attributor> attributor = std::make_shared<Attributor>();
    // Declared after the attributor, and using the center and clock of the base class, so it is
    // destroyed before all three.
    HIDMonitor monitor{attributor, &center, clock};
    // Counts callbacks, not devices: a stop() that drops several devices adds 1.
    int changes = 0;
};

// Both interfaces have the same vendor, product and location, hence one key. The callback runs for
// each interface that comes or goes, so changes ends at 4, although the list of keys changes only
// at the first arrival and the last departure.
TEST_F(HIDMonitorTest, InterfacesWithOneKeyAreOneDeviceUntilTheLastLeaves) {
    start();
    add(1, kPad, kPadElements);
    json second = kPad;
    second["Product"] = "Magic Trackpad (second interface)";
    add(2, second, kPadElements);
    EXPECT_EQ(connectedKeys(), std::vector<std::string>{kPadKey});
    EXPECT_EQ(monitor.refCount(kPadKey), 2);
    EXPECT_EQ(attributor->info(kPadKey)->name(), "Magic Trackpad") << "the first one stays";
    EXPECT_EQ(changes, 2);

    // Latches the pad, so that the removals can show the latch surviving the first departure and
    // being cleared, with the last used key, at the second.
    ASSERT_EQ(attributor->attribute({now, 2, 0, true}).deviceKey, kPadKey);
    remove(1);
    EXPECT_EQ(connectedKeys(), std::vector<std::string>{kPadKey});
    EXPECT_EQ(monitor.refCount(kPadKey), 1);
    EXPECT_EQ(attributor->latchKey(), kPadKey);
    EXPECT_EQ(changes, 3);

    remove(2);
    EXPECT_TRUE(connectedKeys().empty());
    EXPECT_EQ(monitor.refCount(kPadKey), 0);
    EXPECT_FALSE(attributor->latchKey());
    EXPECT_FALSE(attributor->lastUsedKey());
    EXPECT_EQ(changes, 4);
}

// The element list decides whenever there is one, even an empty one; the declared usages count
// only when the list is unavailable. So {1, 2} as a usage registers a device with null elements,
// but not one with an empty list or with buttons only.
TEST_F(HIDMonitorTest, OnlyDevicesThatCarryPointerDataAreRegistered) {
    struct Case {
        const char* name;
        json elements;
        json usages;
        bool registered;
    };
    const Case cases[] = {
        {"wheel mouse", kMouseElements, nullptr, true},
        {"trackpad", kPadElements, nullptr, true},
        {"Y only", {{1, 0x31}}, nullptr, true},
        {"horizontal pan only", {{12, 0x238}}, nullptr, true},
        {"keyboard", {{1, 6}, {7, 4}, {7, 5}}, nullptr, false},
        {"keyboard with a touch pad", {{1, 6}, {7, 4}, {13, 0x22}}, nullptr, true},
        {"keyboard with media keys", {{7, 4}, {12, 0xe9}}, {{1, 6}}, false},
        {"buttons only", {{9, 1}}, {{1, 2}}, false},
        {"element list unavailable", nullptr, {{1, 2}}, true},
        {"empty element list", json::array(), {{1, 2}}, false},
    };
    start();
    std::int64_t ref = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json properties = kMouse;
        // The case name serves as serial number and gives each case its own key, such as
        // "1133:49:Y only".
        properties["SerialNumber"] = c.name;
        const std::string key = "1133:49:" + std::string(c.name);
        const int changesBefore = changes;
        add(++ref, properties, c.elements, c.usages);
        // Ignored devices are matched too, so their absence from the attributor is the monitor's
        // decision.
        ASSERT_EQ(session->state()["devices"].back()["matched"], true) << "the manager saw it";
        EXPECT_EQ(attributor->info(key) != nullptr, c.registered);
        EXPECT_EQ(monitor.refCount(key), c.registered ? 1 : 0);
        remove(ref);
        // A registered device adds 2, one for its arrival and one for its removal.
        EXPECT_EQ(changes, changesBefore + (c.registered ? 2 : 0)) << "an ignored device is quiet";
        EXPECT_TRUE(connectedKeys().empty());
    }
    EXPECT_TRUE(problems().empty());
}

// The first time in Activity moves only with wheel or pan input, the second with every non-zero
// value. X at t1 + 7 ms therefore gives {t1, t1 + 7 ms}, and the wheel 7 ms later sets both.
TEST_F(HIDMonitorTest, NonZeroValuesRecordActivityAtTheTimeTheyArrive) {
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, std::int64_t, std::uint64_t>>
        raw;
    monitor.setOnRawValue([&raw](const std::string& key, std::uint32_t page, std::uint32_t usage,
                                 std::int64_t v,
                                 std::uint64_t t) { raw.emplace_back(key, page, usage, v, t); });
    start();
    add(1, kMouse, kMouseElements);
    // Has neither X, Y, wheel nor touch elements, so it is ignored. Without serial and location
    // its key would be 1:2:loc0.
    add(2, {{"Product", "Keyboard"}, {"VendorID", 1}, {"ProductID", 2}}, {{1, 6}, {7, 4}});
    using Activity = Attributor::Activity;

    // The manager delivers the zero; it is the monitor that records nothing for it.
    EXPECT_EQ(value(1, 1, 0x30, 0), 1);
    EXPECT_FALSE(attributor->activity(kMouseKey)) << "a zero value is no input";

    const std::uint64_t t1 = now;
    EXPECT_EQ(value(1, 12, 0x238, -1), 1);
    EXPECT_EQ(attributor->activity(kMouseKey), (Activity{t1, t1})) << "pan is wheel input";

    now += 7 * kMs;
    EXPECT_EQ(value(1, 1, 0x30, 3), 1);
    EXPECT_EQ(attributor->activity(kMouseKey), (Activity{t1, now})) << "X is not";

    now += 7 * kMs;
    // This value has no positive counterpart in 64 bits, so a non-zero check built on negation or
    // an absolute value would overflow here.
    EXPECT_EQ(value(1, 1, 0x38, std::numeric_limits<std::int64_t>::min()), 1);
    EXPECT_EQ(attributor->activity(kMouseKey), (Activity{now, now}));

    EXPECT_EQ(value(2, 1, 0x30, 5), 1) << "the manager passes it on";
    EXPECT_FALSE(attributor->activity("1:2:loc0")) << "from a device that was ignored";

    using Raw = decltype(raw)::value_type;
    // Three of the five values sent arrive: the mouse's zero and the ignored keyboard's value do
    // not reach the raw callback either.
    EXPECT_EQ(raw, (std::vector<Raw>{
                       {kMouseKey, 12, 0x238, -1, t1},
                       {kMouseKey, 1, 0x30, 3, t1 + 7 * kMs},
                       {kMouseKey, 1, 0x38, std::numeric_limits<std::int64_t>::min(), now}}));
}

// A report needs both ids to be 0; one non-zero id is enough to avoid it. The device is registered
// in either case.
TEST_F(HIDMonitorTest, ADeviceWithoutVendorAndProductIsReportedAndKept) {
    struct Case {
        const char* name;
        json properties;
        bool reported;
        std::string key;
    };
    // Mistyped and out-of-range numbers read as 0, so those cases are reported as well.
    // 18446744073709551615 must not wrap to -1, which would pass for a vendor id and suppress the
    // report.
    const Case cases[] = {
        {"both 0", {{"VendorID", 0}, {"ProductID", 0}, {"LocationID", 1}}, true, "0:0:loc1"},
        {"both missing", {{"SerialNumber", "S"}}, true, "0:0:S"},
        {"vendor only", {{"VendorID", 5}, {"LocationID", 2}}, false, "5:0:loc2"},
        {"product only", {{"ProductID", 5}, {"LocationID", 3}}, false, "0:5:loc3"},
        {"every JSON type",
         {{"Product", 5},
          {"VendorID", "1452"},
          {"ProductID", 1e30},
          {"Transport", true},
          {"SerialNumber", json::array({1})},
          {"LocationID", {{"deep", 4}}},
          {"Other", nullptr}},
         true,
         "0:0:loc0"},
        {"numbers beyond 64 bits",
         {{"VendorID", 18446744073709551615ULL}, {"ProductID", -1e19}, {"LocationID", 4}},
         true,
         "0:0:loc4"},
    };
    start();
    std::int64_t ref = 0;
    std::size_t reports = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        add(++ref, c.properties, kMouseElements);
        if (c.reported) ++reports;
        // Earlier reports stay in the log, so the whole list is compared: one line after the first
        // case, two after the second, and still two after the third and fourth.
        EXPECT_EQ(problems(), std::vector<std::string>(reports, kNoDeviceId));
        ASSERT_TRUE(attributor->info(c.key));
        EXPECT_EQ(monitor.refCount(c.key), 1);
    }
    // Nothing is removed in the loop and the keys all differ, so every case is still connected.
    EXPECT_EQ(attributor->connected().size(), std::size(cases));
}

// An empty string is a value of its own and not a missing one: an empty Product stays empty
// instead of becoming "Unknown device", and an empty serial stays present instead of becoming
// nullopt.
TEST(HIDMonitorInfo, MissingOrMistypedPropertiesTakeTheirDefaults) {
    struct Case {
        const char* name;
        json properties;
        DeviceInfo expected;
    };
    // Numbers are neither rounded nor wrapped: 617.5 gives 0, not 617, and 9223372036854775808,
    // one more than the largest signed 64-bit value, gives 0, not a negative location.
    const Case cases[] = {
        {"all there",
         {{"Product", "Magic Mouse"},
          {"VendorID", 1452},
          {"ProductID", 617},
          {"Transport", "Bluetooth"},
          {"SerialNumber", "S1"},
          {"LocationID", 9}},
         DeviceInfo("Magic Mouse", 1452, 617, "Bluetooth", "S1", 9)},
        {"none", json::object(), DeviceInfo("Unknown device", 0, 0, "", std::nullopt, 0)},
        {"not an object", json::array({1, 2}),
         DeviceInfo("Unknown device", 0, 0, "", std::nullopt, 0)},
        {"of other types",
         {{"Product", 5},
          {"VendorID", "1452"},
          {"ProductID", 617.5},
          {"Transport", false},
          {"SerialNumber", 42},
          {"LocationID", nullptr}},
         DeviceInfo("Unknown device", 0, 0, "", std::nullopt, 0)},
        {"empty serial, negative location",
         {{"Product", ""}, {"SerialNumber", ""}, {"LocationID", -7}},
         DeviceInfo("", 0, 0, "", "", -7)},
        {"the ends of the range",
         {{"VendorID", std::numeric_limits<std::int64_t>::min()},
          {"ProductID", std::numeric_limits<std::int64_t>::max()},
          {"LocationID", 9223372036854775808ULL}},
         DeviceInfo("Unknown device", std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max(), "", std::nullopt, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::HIDDevice device(c.properties, std::nullopt, {});
        EXPECT_EQ(HIDMonitor::makeInfo(device), c.expected);
    }
    // For the key an empty serial counts as none, so the location is used with its sign.
    EXPECT_EQ(cases[4].expected.key(), "0:0:loc-7");
}

// A monitor whose open failed still counts as started. That is why the second start() does
// nothing, even though the system would allow the open by then.
TEST_F(HIDMonitorTest, AFailedOpenIsReportedOnceAndNotRetried) {
    struct Case {
        bool inputMonitoring;
        json hidOpenResult;
        const char* detail;
    };
    // The detail shows the result as 32-bit hex, so -1 reads ffffffff. With a null hidOpenResult
    // the missing permission alone decides the code.
    const Case cases[] = {
        {true, 0x2c5, "IOReturn 2c5"},
        {false, nullptr, "IOReturn e00002e2"},  // not permitted
        {true, -1, "IOReturn ffffffff"},
    };
    // Present throughout, so the empty attributor at the end of each round shows that no devices
    // were taken from the failed manager.
    add(1, kMouse, kMouseElements);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        ok({{"cmd", "system"},
            {"inputMonitoring", c.inputMonitoring},
            {"hidOpenResult", c.hidOpenResult}});
        // A new monitor for each case; the fixture's own is not started in this test, so the
        // manager state can come only from this one.
        HIDMonitor failing(attributor, &center, clock);
        failing.start();
        EXPECT_TRUE(failing.isStarted());
        expected.push_back(std::string("ERROR hid_open_failed ") + c.detail);
        EXPECT_EQ(problems(), expected);

        // Removes both causes of failure, leaving only the monitor's started state to prevent
        // another attempt.
        ok({{"cmd", "system"}, {"inputMonitoring", true}, {"hidOpenResult", nullptr}});
        failing.start();
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(problems(), expected) << "not tried again";
        EXPECT_EQ(session->state()["hidManagerOpen"], false);
        EXPECT_TRUE(attributor->connected().empty());
    }
}

TEST_F(HIDMonitorTest, StartTwiceKeepsOneManagerAndStopForgetsEveryDevice) {
    add(1, kMouse, kMouseElements);
    add(2, kPad, kPadElements);
    // Called directly instead of through the helper, to look at the state before the run loop has
    // delivered anything.
    monitor.start();
    EXPECT_TRUE(connectedKeys().empty()) << "present devices come from the run loop";
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(connectedKeys(), (std::vector<std::string>{kMouseKey, kPadKey}));
    // A second manager would deliver both devices again and raise each count to 2 and changes to
    // 4.
    start();
    EXPECT_EQ(monitor.refCount(kMouseKey), 1);
    EXPECT_EQ(monitor.refCount(kPadKey), 1);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(session->state()["hidManagerOpen"], true);

    // This device did not come through the monitor, yet stop() clears it too, because it empties
    // the whole attributor.
    attributor->deviceAdded(DeviceInfo("Added by hand", 7, 7, "", std::nullopt, 0));
    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_TRUE(connectedKeys().empty());
    EXPECT_EQ(monitor.refCount(kMouseKey), 0);
    EXPECT_EQ(changes, 3) << "told once";
    EXPECT_EQ(session->state()["hidManagerOpen"], false);
    EXPECT_EQ(value(1, 1, 0x38, 1), 0);
    monitor.stop();
    EXPECT_EQ(changes, 3);

    // The session still holds both devices, so they are delivered anew and changes goes from 3 to
    // 5. The device added by hand does not return.
    start();
    EXPECT_EQ(connectedKeys(), (std::vector<std::string>{kMouseKey, kPadKey}));
    EXPECT_EQ(changes, 5);
}

// Destruction closes the manager but, unlike stop(), neither empties the attributor nor runs the
// callback, so the mouse stays connected there even after its removal from the session.
TEST_F(HIDMonitorTest, ADestroyedMonitorGetsNoMoreCallbacks) {
    std::optional<HIDMonitor> gone(std::in_place, attributor, &center, clock);
    gone->setOnDevicesChanged([this] { ++changes; });
    gone->start();
    add(1, kMouse, kMouseElements);
    ASSERT_EQ(changes, 1);
    gone.reset();
    EXPECT_EQ(session->state()["hidManagerOpen"], false);
    add(2, kPad, kPadElements);
    EXPECT_EQ(value(1, 1, 0x38, 1), 0);
    remove(1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(connectedKeys(), std::vector<std::string>{kMouseKey}) << "left as it was";
}

// accessGranted() only reads the permission. requestAccess() prompts at the first refusal; the
// second refused call returns false again without adding a prompt.
TEST_F(HIDMonitorTest, InputMonitoringIsCheckedWithoutSideEffectsAndRequestedOnce) {
    permit(false, false);
    EXPECT_FALSE(HIDMonitor::accessGranted());
    EXPECT_EQ(session->state()["prompts"], json::array());
    EXPECT_FALSE(HIDMonitor::requestAccess());
    EXPECT_FALSE(HIDMonitor::requestAccess());
    EXPECT_EQ(session->state()["prompts"], json({"inputMonitoring"}));
    permit(false, true);
    EXPECT_TRUE(HIDMonitor::accessGranted());
    EXPECT_TRUE(HIDMonitor::requestAccess());
}

}  // namespace
}  // namespace pivora
