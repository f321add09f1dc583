/*
 * Checks how a device's kind is decided from its name, vendor, product and transport, and how a
 * DeviceInfo turns its identity into a key, a kind and a transport label. Most tests walk a table
 * of inputs and expected results, so a new rule is covered by adding a row. The tests share no
 * state and do not depend on their order.
 */
#include <gtest/gtest.h>

#include "PivoraCore/Scroll/DeviceClassifier.hpp"
#include "PivoraCore/Scroll/DeviceInfo.hpp"

namespace pivora {
namespace {

struct ClassifyCase {
    const char* name;
    std::int64_t vendorID;
    std::int64_t productID;
    const char* transport;
    DeviceKind expected;
};

// The useful rows are those where two rules disagree, since they pin the order. "Magic Mouse with
// Trackpad" comes with 1452, 804 and SPI, which all point to a trackpad, yet the mouse name is
// tested first and wins.
TEST(DeviceClassifier, FirstMatchingRuleDecides) {
    const ClassifyCase cases[] = {
        // Names decide first, whatever the vendor.
        {"Apple Magic Mouse", 1133, 1, "USB", DeviceKind::magicMouse},
        {"MAGIC MOUSE 2", 0, 0, "", DeviceKind::magicMouse},
        {"Magic Trackpad", 1133, 1, "USB", DeviceKind::trackpad},
        {"MultiTouch Surface", 1, 1, "", DeviceKind::trackpad},
        {"Multi-Touch Panel", 1, 1, "", DeviceKind::trackpad},
        {"Magic Mouse with Trackpad", 1452, 804, "SPI", DeviceKind::magicMouse},
        // Apple's product identifiers, then the transport.
        {"Device", 1452, 781, "", DeviceKind::magicMouse},
        {"Device", 1452, 617, "", DeviceKind::magicMouse},
        {"Device", 1452, 803, "", DeviceKind::magicMouse},
        {"Device", 1452, 782, "", DeviceKind::trackpad},
        {"Device", 1452, 613, "", DeviceKind::trackpad},
        {"Device", 1452, 804, "", DeviceKind::trackpad},
        {"Device", 1452, 999, "SPI", DeviceKind::trackpad},
        {"Device", 1452, 999, "FIFO", DeviceKind::trackpad},
        {"Device", 1452, 999, "spi", DeviceKind::wheelMouse},
        {"Device", 1452, 999, "Bluetooth", DeviceKind::wheelMouse},
        // Another vendor ends the test before the sets and the transport.
        {"Device", 1133, 782, "SPI", DeviceKind::wheelMouse},
        {"Device", 0, 0, "", DeviceKind::wheelMouse},
        // Unicode lower-casing: the Kelvin sign lower-cases to an ASCII k.
        {"TRAC\u212APAD", 1, 1, "", DeviceKind::trackpad},
        // Full case mapping: capital dotted I becomes i plus a combining dot, so no match.
        {"MULT\u0130TOUCH", 1, 1, "", DeviceKind::wheelMouse},
        {"\u00C9cran Multi-Touch", 1, 1, "", DeviceKind::trackpad},
        // Text that is not UTF-8 is still searched.
        {"\xff MAGIC MOUSE", 1, 1, "", DeviceKind::magicMouse},
    };
    for (const auto& c : cases) {
        // One line serves the whole table, so the message prints the inputs to show which row
        // failed. EXPECT lets the remaining rows run.
        EXPECT_EQ(DeviceClassifier::classify(c.name, c.vendorID, c.productID, c.transport),
                  c.expected)
            << c.name << " " << c.vendorID << ":" << c.productID << " " << c.transport;
    }
}

// The raw values are written to the log's kind column, so changing one alters the file format. An
// unknown device does not count as a gesture device.
TEST(DeviceKind, RawValuesAndGestureDevices) {
    EXPECT_EQ(rawValue(DeviceKind::wheelMouse), "wheelMouse");
    EXPECT_EQ(rawValue(DeviceKind::magicMouse), "magicMouse");
    EXPECT_EQ(rawValue(DeviceKind::trackpad), "trackpad");
    EXPECT_EQ(rawValue(DeviceKind::unknown), "unknown");
    EXPECT_FALSE(isGestureDevice(DeviceKind::wheelMouse));
    EXPECT_TRUE(isGestureDevice(DeviceKind::magicMouse));
    EXPECT_TRUE(isGestureDevice(DeviceKind::trackpad));
    EXPECT_FALSE(isGestureDevice(DeviceKind::unknown));
}

struct KeyCase {
    std::int64_t vendorID;
    std::int64_t productID;
    // nullopt and an empty string are separate inputs here, although both must lead to the
    // location form of the key.
    std::optional<std::string> serial;
    std::int64_t locationID;
    const char* expected;
};

// The key is vendor:product:serial, with "loc" and the decimal location in the serial's place when
// there is none. Location 20 gives "1452:804:loc20", a negative one keeps its sign, and 4294967295
// would turn negative if it passed through a signed 32-bit integer.
TEST(DeviceInfo, KeyUsesTheSerialOrElseTheLocation) {
    const KeyCase cases[] = {
        {1452, 804, "ABC", 20, "1452:804:ABC"},
        {1452, 804, std::nullopt, 20, "1452:804:loc20"},
        {1452, 804, "", 20, "1452:804:loc20"},
        {0, 0, std::nullopt, 0, "0:0:loc0"},
        {-1, 70000, std::nullopt, -5, "-1:70000:loc-5"},
        {1133, 49, std::nullopt, 4294967295, "1133:49:loc4294967295"},
    };
    for (const auto& c : cases) {
        DeviceInfo info("Mouse", c.vendorID, c.productID, "USB", c.serial, c.locationID);
        EXPECT_EQ(info.key(), c.expected);
    }
}

TEST(DeviceInfo, KeepsItsIdentityAndDerivesTheKind) {
    DeviceInfo info("Magic Trackpad", 1452, 804, "Bluetooth", "SER", 7);
    EXPECT_EQ(info.name(), "Magic Trackpad");
    EXPECT_EQ(info.vendorID(), 1452);
    EXPECT_EQ(info.productID(), 804);
    EXPECT_EQ(info.transport(), "Bluetooth");
    EXPECT_EQ(info.serial(), "SER");
    EXPECT_EQ(info.locationID(), 7);
    EXPECT_EQ(info.kind(), DeviceKind::trackpad);

    // Equality compares more than key() does: the records with locations 7 and 8 share the key
    // 1452:804:SER. The two comparisons therefore cannot stand in for each other.
    EXPECT_EQ(info, DeviceInfo("Magic Trackpad", 1452, 804, "Bluetooth", "SER", 7));
    // Same key, other location: still a different record.
    EXPECT_NE(info, DeviceInfo("Magic Trackpad", 1452, 804, "Bluetooth", "SER", 8));
    // An empty serial and none give the same key but are told apart.
    EXPECT_NE(DeviceInfo("M", 1, 2, "", "", 3), DeviceInfo("M", 1, 2, "", std::nullopt, 3));
}

// The match is exact and case-sensitive: the lower-case spelling passes through unshortened. An
// empty transport becomes "?" so that the label is never blank.
TEST(DeviceInfo, TransportLabel) {
    const std::pair<const char*, const char*> cases[] = {
        {"Bluetooth Low Energy", "Bluetooth LE"},
        {"bluetooth low energy", "bluetooth low energy"},
        {"", "?"},
        {"USB", "USB"},
        {"SPI", "SPI"},
    };
    for (const auto& [transport, label] : cases)
        EXPECT_EQ(DeviceInfo("M", 1, 2, transport, std::nullopt, 0).transportLabel(), label);
}

}  // namespace
}  // namespace pivora
