/*
 * Fixes a device's identity in the constructor, where the key and the kind are derived from the
 * same values that the fields keep.
 */
#include "PivoraCore/Scroll/DeviceInfo.hpp"

#include <utility>

#include "PivoraCore/Scroll/DeviceClassifier.hpp"

namespace pivora {

namespace {

std::string deviceKey(std::int64_t vendorID, std::int64_t productID,
                      const std::optional<std::string>& serial, std::int64_t locationID) {
    std::string key = std::to_string(vendorID) + ":" + std::to_string(productID) + ":";
    // An empty serial would give different units one key, so the location stands in: 1452, 781 and
    // location 5 give "1452:781:loc5".
    if (serial && !serial->empty()) return key + *serial;
    return key + "loc" + std::to_string(locationID);
}

}  // namespace

// The key reads the serial before it is moved away, and the kind reads the fields because the
// parameters are empty by then; both rely on the declaration order of the fields.
DeviceInfo::DeviceInfo(std::string name, std::int64_t vendorID, std::int64_t productID,
                       std::string transport, std::optional<std::string> serial,
                       std::int64_t locationID)
    : key_(deviceKey(vendorID, productID, serial, locationID)),
      name_(std::move(name)),
      vendorID_(vendorID),
      productID_(productID),
      transport_(std::move(transport)),
      serial_(std::move(serial)),
      locationID_(locationID),
      kind_(DeviceClassifier::classify(name_, vendorID_, productID_, transport_)) {}

std::string DeviceInfo::transportLabel() const {
    if (transport_ == "Bluetooth Low Energy") return "Bluetooth LE";
    if (transport_.empty()) return "?";
    return transport_;
}

}  // namespace pivora
