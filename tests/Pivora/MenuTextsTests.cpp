/*
 * Checks the wording of the menu: permission line, device title and tool tip, override choices,
 * last scroll and device order. Two builders make a wheel mouse and a trackpad from vendor,
 * product and transport, and the kind derived from these decides which scroll direction a text
 * names. An explicit mode replaces that direction. The tests compare whole strings, so a changed
 * blank or dash fails too.
 */
#include "Pivora/MenuTexts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pivora {
namespace {

// Vendor 0x46d with a product the classifier takes for a wheel mouse, Apple's trackpad and mouse.
DeviceInfo wheelMouse(std::string name = "Wheel Mouse", std::string transport = "USB") {
    return DeviceInfo(std::move(name), 1133, 49271, std::move(transport), std::nullopt, 7);
}
DeviceInfo trackpad(std::string transport = "Bluetooth Low Energy") {
    return DeviceInfo("Magic Trackpad", 76, 613, std::move(transport), "SER1", 0);
}

TEST(MenuTexts, PermissionLine) {
    EXPECT_EQ(MenuTexts::permissionLine(true, false),
              "  Accessibility: granted   Input Monitoring: MISSING");
    EXPECT_EQ(MenuTexts::permissionLine(false, true),
              "  Accessibility: MISSING   Input Monitoring: granted");
}

TEST(MenuTexts, DeviceTitlesShowTheDirectionTheDeviceWillScroll) {
    // The titles below follow from the kind, so a changed classification stops the test here
    // instead of showing up as a wrong title.
    ASSERT_EQ(wheelMouse().kind(), DeviceKind::wheelMouse);
    ASSERT_EQ(trackpad().kind(), DeviceKind::trackpad);
    const struct {
        DeviceInfo device;
        OverrideMode mode;
        const char* title;
    } cases[] = {
        {wheelMouse(), OverrideMode::automatic, "Wheel Mouse \u2014 Traditional"},
        {wheelMouse(), OverrideMode::natural, "Wheel Mouse \u2014 Natural (override)"},
        {trackpad(), OverrideMode::automatic, "Magic Trackpad \u2014 Natural"},
        {trackpad(), OverrideMode::traditional, "Magic Trackpad \u2014 Traditional (override)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuTexts::deviceTitle(c.device, c.mode), c.title);
}

TEST(MenuTexts, ToolTipNamesKindTransportAndKey) {
    // The long transport name is shortened for display, and the key ends in the serial number when
    // there is one.
    EXPECT_EQ(MenuTexts::deviceToolTip(trackpad()), "trackpad, Bluetooth LE, 76:613:SER1");
    // Without a serial number the key falls back to the location, here loc7, and an empty
    // transport reads as a question mark.
    EXPECT_EQ(MenuTexts::deviceToolTip(wheelMouse("M", "")), "wheelMouse, ?, 1133:49271:loc7");
}

TEST(MenuTexts, OverrideTitles) {
    EXPECT_EQ(MenuTexts::overrideTitle(DeviceKind::wheelMouse, OverrideMode::automatic),
              "Auto (Traditional for mouse)");
    EXPECT_EQ(MenuTexts::overrideTitle(DeviceKind::trackpad, OverrideMode::automatic),
              "Auto (Natural for trackpad)");
    EXPECT_EQ(MenuTexts::overrideTitle(DeviceKind::magicMouse, OverrideMode::automatic),
              "Auto (Natural for magicMouse)");
    EXPECT_EQ(MenuTexts::overrideTitle(DeviceKind::unknown, OverrideMode::automatic),
              "Auto (Traditional for unknown)");
    EXPECT_EQ(MenuTexts::overrideTitle(DeviceKind::trackpad, OverrideMode::natural), "Natural");
    EXPECT_EQ(MenuTexts::overrideTitle(DeviceKind::trackpad, OverrideMode::traditional),
              "Traditional");
}

TEST(MenuTexts, LastScrollRoundsTheLag) {
    // A fresh event has no lag, so the first line expected shows the reason alone, without a
    // number.
    Engine::LastEvent last;
    last.name = "Magic Mouse";
    last.attribution.reason = AttributionReason::gestureActivity;
    EXPECT_EQ(MenuTexts::lastScrollLine(last), "Last scroll: Magic Mouse (gestureActivity)");
    last.attribution.lagMs = 12.4;
    EXPECT_EQ(MenuTexts::lastScrollLine(last), "Last scroll: Magic Mouse (gestureActivity, 12 ms)");
    // 12.6 must give 13; cutting off the fraction would pass the 12.4 case and fail here.
    last.attribution.lagMs = 12.6;
    EXPECT_EQ(MenuTexts::lastScrollLine(last), "Last scroll: Magic Mouse (gestureActivity, 13 ms)");
}

// The location tells devices of the same name apart, which makes the order of ties visible.
std::vector<std::string> names(const std::vector<DeviceInfo>& devices) {
    std::vector<std::string> list;
    for (const auto& device : devices)
        list.push_back(device.name() + "@" + std::to_string(device.locationID()));
    return list;
}

TEST(MenuTexts, DevicesSortByPlainOrderAndKeepTiesInPlace) {
    auto device = [](std::string name, std::int64_t location) {
        return DeviceInfo(std::move(name), 1, 2, "USB", std::nullopt, location);
    };
    // Capitals come before small letters, so both Alpha entries lead, 3 before 4 as given. The
    // decomposed é starts with a plain e and follows b; the composed one starts with a byte above
    // ASCII and comes last.
    const std::vector<DeviceInfo> devices{device("b-mouse", 1), device("alpha", 2),
                                          device("Alpha", 3),   device("Alpha", 4),
                                          device("e\u0301", 5), device("\u00e9", 6)};
    EXPECT_EQ(names(MenuTexts::sortedByName(devices)),
              (std::vector<std::string>{"Alpha@3", "Alpha@4", "alpha@2", "b-mouse@1", "e\u0301@5",
                                        "\u00e9@6"}));
}

}  // namespace
}  // namespace pivora
