// What the scroll tests send a headless session: a wheel mouse keyed by its location and a
// Bluetooth trackpad keyed by its serial number (`hid.add`), their input values and scroll events.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pivora::test {

inline const nlohmann::json kWheelMouseRequest = {
    {"cmd", "hid.add"},
    {"ref", 1},
    {"properties",
     {{"Product", "Wheel Mouse"}, {"VendorID", 1133}, {"ProductID", 49}, {"LocationID", 3}}},
    {"elements", {{1, 2}, {9, 1}, {1, 0x30}, {1, 0x31}, {1, 0x38}}}};
inline const std::string kWheelMouseKey = "1133:49:loc3";

inline const nlohmann::json kTrackpadRequest = {
    {"cmd", "hid.add"},
    {"ref", 2},
    {"properties",
     {{"Product", "Magic Trackpad"},
      {"VendorID", 1452},
      {"ProductID", 804},
      {"Transport", "Bluetooth Low Energy"},
      {"SerialNumber", "P1"}}},
    {"elements", {{13, 5}, {13, 0x22}, {1, 0x30}, {1, 0x31}}}};
inline const std::string kTrackpadKey = "1452:804:P1";

inline nlohmann::json hidValueRequest(int ref, int page, int usage, int value) {
    return {{"cmd", "hid.value"}, {"ref", ref}, {"page", page}, {"usage", usage}, {"value", value}};
}

// A wheel click (phase 0) or a gesture step (phase 1, 2) with lines, points and a fixed delta.
inline nlohmann::json scrollRequest(int phase) {
    return {
        {"cmd", "scroll"},
        {"fields", {{"99", phase}, {"88", phase != 0 ? 1 : 0}, {"11", -1}, {"96", -12}, {"97", 3}}},
        {"doubles", {{"93", -1.25}}}};
}

}  // namespace pivora::test
