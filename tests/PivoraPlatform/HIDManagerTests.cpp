/*
 * Runs the HID manager against devices simulated by a headless session, with a recorder noting
 * what the matching, removal and value callbacks are told. A manager is given its tables and
 * callbacks, scheduled on the main run loop and then opened. Devices already present are reported
 * when the loop runs, later ones at once, and values flow while the manager is open, scheduled and
 * permitted. The callbacks get the recorder as a raw pointer, so it is declared before the manager
 * and outlives it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "PivoraPlatform/HIDManager.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

using json = nlohmann::json;

// The tables a pointing-device monitor hands the manager.
const std::vector<HIDMatching> kDeviceTables = {
    {{"DeviceUsagePage", 1}, {"DeviceUsage", 2}},  {{"DeviceUsagePage", 1}, {"DeviceUsage", 1}},
    {{"DeviceUsagePage", 1}, {"DeviceUsage", 6}},  {{"DeviceUsagePage", 13}, {"DeviceUsage", 4}},
    {{"DeviceUsagePage", 13}, {"DeviceUsage", 5}},
};
// Page 9, the buttons, is left out on purpose: the tests use a button value as one that must not
// be delivered.
const std::vector<HIDMatching> kValueTables = {
    {{"UsagePage", 1}, {"Usage", 0x30}},
    {{"UsagePage", 1}, {"Usage", 0x31}},
    {{"UsagePage", 1}, {"Usage", 0x38}},
    {{"UsagePage", 12}, {"Usage", 0x238}},
};
// Pairs of usage page and usage. The first, {1, 2}, is also an entry of the device tables, and {9,
// 1} is in neither set of tables.
const std::vector<HIDElement> kMouse = {{1, 2}, {9, 1}, {1, 0x30}, {1, 0x31}, {1, 0x38}};

// Everything the three callbacks were told, in order.
struct Recorder {
    // Kept as references, so tests can check that arrival and removal name the same device object.
    std::vector<HIDDeviceRef> matched, removed;
    struct Value {
        HIDDeviceRef sender;
        std::uint32_t page, usage;
        std::int64_t value;
    };
    std::vector<Value> values;
    // When set, the manager is closed from inside its own matching callback.
    std::shared_ptr<HIDManager> closeOnMatch;

    static void onMatched(void* context, const HIDDeviceRef& device) {
        auto* self = static_cast<Recorder*>(context);
        // Recorded before closing, so the device that triggered the close still counts.
        self->matched.push_back(device);
        if (self->closeOnMatch) self->closeOnMatch->close();
    }
    static void onRemoved(void* context, const HIDDeviceRef& device) {
        static_cast<Recorder*>(context)->removed.push_back(device);
    }
    static void onValue(void* context, const HIDDeviceRef& sender, const HIDValue& value) {
        // Copies the numbers out, so no record depends on the value object after the callback.
        static_cast<Recorder*>(context)->values.push_back(
            {sender, value.element().usagePage(), value.element().usage(), value.integerValue()});
    }
};

class HIDManagers : public SessionTest {
  protected:
    // Input Monitoring is granted and Accessibility is not, so these tests also show that the
    // manager does without the second.
    HIDManagers() { permit(false, true); }

    // Set up as the monitor does it: tables, callbacks, main run loop, open.
    std::shared_ptr<HIDManager> configured(Recorder& recorder) {
        // The manager is returned unopened, so a test can add devices, swap tables or arm the
        // recorder before it calls open().
        auto manager = HIDManager::create();
        manager->setDeviceMatchingMultiple(kDeviceTables);
        manager->setInputValueMatchingMultiple(kValueTables);
        manager->registerDeviceMatchingCallback(&Recorder::onMatched, &recorder);
        manager->registerDeviceRemovalCallback(&Recorder::onRemoved, &recorder);
        manager->registerInputValueCallback(&Recorder::onValue, &recorder);
        manager->scheduleWithRunLoop(RunLoop::main());
        return manager;
    }

    // Returns false when the ref is taken. An empty optional for elements means that the device
    // has no list to offer, which differs from an empty list.
    bool add(std::int64_t ref, std::optional<std::vector<HIDElement>> elements,
             std::optional<std::vector<HIDElement>> usages = std::nullopt) {
        return session->addDevice(ref, {{"Product", "Device " + std::to_string(ref)}},
                                  std::move(elements), std::move(usages));
    }
};

TEST_F(HIDManagers, OpenAnswersWhatTheSystemAllows) {
    struct Case {
        bool inputMonitoring;
        json hidOpenResult;
        IOReturn expected;
    };
    // A null hidOpenResult lets the permission decide; a number overrides it both ways, so 0 opens
    // even without permission. Codes may come signed or unsigned: -536870174 is 0xe00002e2 as a
    // signed 32-bit number, and 0xe00002c0 wraps to a negative one.
    for (const auto& c :
         {Case{false, nullptr, kIOReturnNotPermitted}, Case{true, nullptr, kIOReturnSuccess},
          Case{true, 0x2c5, 0x2c5}, Case{true, -536870174, kIOReturnNotPermitted},
          Case{true, 0xe00002c0U, static_cast<IOReturn>(0xe00002c0U)},
          Case{false, 0, kIOReturnSuccess}}) {
        ASSERT_EQ(perform({{"cmd", "system"},
                           {"inputMonitoring", c.inputMonitoring},
                           {"hidOpenResult", c.hidOpenResult}})["ok"],
                  true);
        auto manager = HIDManager::create();
        EXPECT_EQ(manager->open(), c.expected) << c.hidOpenResult;
        EXPECT_EQ(manager->isOpen(), c.expected == kIOReturnSuccess);
        // A failed open leaves nothing to close, and close() says so.
        EXPECT_EQ(manager->close(),
                  c.expected == kIOReturnSuccess ? kIOReturnSuccess : kIOReturnNotOpen);
    }
    // Creation still works without a session; it is open() that reports the lack of one.
    HeadlessSession::end();
    EXPECT_EQ(HIDManager::create()->open(), kIOReturnNotReady);
}

TEST_F(HIDManagers, DevicesPresentAtOpenAreReportedFromTheRunLoopOnce) {
    ASSERT_TRUE(add(1, kMouse));
    ASSERT_TRUE(add(2, kMouse));
    Recorder recorder;
    auto manager = configured(recorder);
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    EXPECT_TRUE(recorder.matched.empty()) << "not from inside open()";
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(recorder.matched.size(), 2u);
    EXPECT_EQ(recorder.matched[0], session->device(1));
    EXPECT_EQ(recorder.matched[1], session->device(2));

    ASSERT_TRUE(add(3, kMouse));  // while open: at once
    // Scheduling again must not announce the known devices a second time, so the count stays at
    // three.
    manager->scheduleWithRunLoop(RunLoop::main());
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(recorder.matched.size(), 3u);
    EXPECT_EQ(recorder.matched[2], session->device(3));
    EXPECT_FALSE(add(3, kMouse)) << "a ref in use";
    EXPECT_EQ(recorder.matched.size(), 3u);
}

TEST_F(HIDManagers, DeviceMatchingFollowsTheTables) {
    using Elements = std::optional<std::vector<HIDElement>>;
    struct Case {
        const char* what;
        Elements elements;
        Elements usages;
        bool matched;
    };
    // Given usages decide alone: the gamepad has a mouse's elements and still does not match.
    // Without them the usages are derived from the elements, so key elements on page 7 are enough
    // for the keyboard table {1, 6}.
    const Case cases[] = {
        {"mouse by its pointer elements", std::vector<HIDElement>{{1, 0x30}, {1, 0x38}}, {}, true},
        {"trackpad by its digitizer elements", std::vector<HIDElement>{{13, 0x22}}, {}, true},
        {"keyboard by its keys", std::vector<HIDElement>{{7, 4}, {7, 5}}, {}, true},
        {"pan only", std::vector<HIDElement>{{12, 0x238}}, {}, true},
        {"buttons only", std::vector<HIDElement>{{9, 1}}, {}, false},
        {"no element list, no usages", std::nullopt, {}, false},
        {"no element list, usages given", std::nullopt, std::vector<HIDElement>{{1, 2}}, true},
        {"gamepad usage given", kMouse, std::vector<HIDElement>{{1, 5}}, false},
        {"touch screen usage given", std::vector<HIDElement>{}, std::vector<HIDElement>{{13, 4}},
         true},
    };
    Recorder recorder;
    auto manager = configured(recorder);
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    std::int64_t ref = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(add(++ref, c.elements, c.usages));
        // The manager is open, so a match has been reported by now. An unmatched device leaves an
        // earlier one at the back of the list, and refs are unique here, so the comparison tells
        // them apart.
        const bool matched =
            !recorder.matched.empty() && recorder.matched.back() == session->device(ref);
        EXPECT_EQ(matched, c.matched) << c.what;
    }
}

TEST_F(HIDManagers, PropertyKeysMatchIntegerProperties) {
    Recorder recorder;
    auto manager = configured(recorder);
    // Replaces the usage tables set by the helper. These devices have neither elements nor usages
    // and can match by property alone.
    manager->setDeviceMatchingMultiple({{{"VendorID", 1452}}});
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    session->addDevice(1, {{"VendorID", 1452}}, std::nullopt);
    // The same digits as text do not match a number, and neither does a missing property.
    session->addDevice(2, {{"VendorID", "1452"}}, std::nullopt);
    session->addDevice(3, json::object(), std::nullopt);
    ASSERT_EQ(recorder.matched.size(), 1u);
    EXPECT_EQ(recorder.matched[0], session->device(1));
}

TEST_F(HIDManagers, RemovalReachesOnlyManagersThatWereToldOfTheDevice) {
    Recorder recorder;
    auto manager = configured(recorder);
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    ASSERT_TRUE(add(1, kMouse));
    ASSERT_TRUE(add(2, std::vector<HIDElement>{{9, 1}}));  // not matched
    // Fetched before the removal, because the session no longer finds the device afterwards.
    const auto mouse = session->device(1);

    // Removal succeeds for the session, but the manager never announced this device and so stays
    // silent.
    EXPECT_TRUE(session->removeDevice(2));
    EXPECT_TRUE(recorder.removed.empty());
    EXPECT_TRUE(session->removeDevice(1));
    ASSERT_EQ(recorder.removed.size(), 1u);
    EXPECT_EQ(recorder.removed[0], mouse) << "the same reference as at arrival";
    EXPECT_FALSE(session->removeDevice(1));
    EXPECT_FALSE(session->device(1));
    EXPECT_EQ(recorder.removed.size(), 1u);
}

TEST_F(HIDManagers, InputValuesNeedAnOpenScheduledManagerAndInputMonitoring) {
    Recorder recorder;
    auto manager = configured(recorder);
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    ASSERT_TRUE(add(1, kMouse));
    const HIDValue wheel(HIDElement(1, 0x38), -1);

    // The result counts the managers that received the value.
    EXPECT_EQ(session->inputValue(1, wheel), 1);
    EXPECT_EQ(session->inputValue(1, HIDValue(HIDElement(9, 1), 1)), 0) << "button not matched";
    ASSERT_EQ(recorder.values.size(), 1u);
    EXPECT_EQ(recorder.values[0].sender, session->device(1));
    EXPECT_EQ(recorder.values[0].page, 1u);
    EXPECT_EQ(recorder.values[0].usage, 0x38u);
    EXPECT_EQ(recorder.values[0].value, -1);

    // The permission is withdrawn after a successful open, so it has to be checked for each value
    // and not just at opening.
    permit(false, false);
    EXPECT_EQ(session->inputValue(1, wheel), 0) << "Input Monitoring withdrawn";
    permit(false, true);
    manager->unscheduleFromRunLoop(RunLoop::main());
    EXPECT_EQ(session->inputValue(1, wheel), 0) << "unscheduled";
    // Scheduled again before closing, so that the closed state alone explains the next 0.
    manager->scheduleWithRunLoop(RunLoop::main());
    manager->close();
    EXPECT_EQ(session->inputValue(1, wheel), 0) << "closed";
    EXPECT_FALSE(session->inputValue(99, wheel)) << "unknown ref";
    EXPECT_EQ(recorder.values.size(), 1u);
}

TEST_F(HIDManagers, ACallbackMayCloseItsManager) {
    Recorder recorder;
    auto manager = configured(recorder);
    recorder.closeOnMatch = manager;
    ASSERT_TRUE(add(1, kMouse));
    ASSERT_TRUE(add(2, kMouse));
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    RunLoop::main().runUntilIdle();
    // Two devices were waiting; closing during the first report must cancel the second.
    EXPECT_EQ(recorder.matched.size(), 1u);
    EXPECT_FALSE(manager->isOpen());
    EXPECT_TRUE(session->removeDevice(1));
    EXPECT_TRUE(recorder.removed.empty()) << "closed managers forget what they were told";
    // Leaves the local variable as the test's last owner. It is destroyed before the recorder, so
    // the manager goes while its callback context still exists.
    recorder.closeOnMatch.reset();
}

TEST_F(HIDManagers, PropertiesOfAnyTypeReadAsIntegerOrTextOnlyWhenTheyAreOne) {
    const json properties = {
        {"Product", 5},
        {"VendorID", "1452"},
        {"ProductID", 1.0},
        {"Transport", nullptr},
        {"SerialNumber", {1}},
        {"LocationID", {{"a", 1}}},
        {"Flag", true},
        {"Negative", -3},
        {"Big", std::numeric_limits<std::uint64_t>::max()},
        {"Name", "Trackpad"},
    };
    ASSERT_TRUE(session->addDevice(1, properties, std::nullopt));
    const auto device = session->device(1);
    // None of these counts as an integer: digits in a string, the float 1.0, a boolean, and a
    // number above the signed 64-bit range are refused rather than converted.
    for (const char* key : {"VendorID", "ProductID", "Transport", "SerialNumber", "LocationID",
                            "Flag", "Big", "Name", "Missing"})
        EXPECT_FALSE(device->integerProperty(key)) << key;
    EXPECT_EQ(device->integerProperty("Product"), 5);
    EXPECT_EQ(device->integerProperty("Negative"), -3);
    EXPECT_EQ(device->stringProperty("Name"), "Trackpad");
    // The reverse holds too: the number 5 is not turned into text.
    EXPECT_FALSE(device->stringProperty("Product"));
    EXPECT_EQ(device->property("LocationID"), (json{{"a", 1}}));
    EXPECT_FALSE(device->property("Missing"));
    EXPECT_FALSE(device->copyMatchingElements()) << "no list: unavailable";

    ASSERT_TRUE(session->addDevice(2, json::object(), std::vector<HIDElement>{}));
    ASSERT_TRUE(session->device(2)->copyMatchingElements());
    // An empty list is an answer, unlike the missing list of the first device.
    EXPECT_TRUE(session->device(2)->copyMatchingElements()->empty());
}

}  // namespace
}  // namespace pivora::platform
