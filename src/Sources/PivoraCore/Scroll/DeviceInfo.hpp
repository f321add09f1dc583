// One HID pointing device: its identity as the system reports it, its key and its kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PivoraCore/Scroll/DeviceKind.hpp"

namespace pivora {

class DeviceInfo {
  public:
    // Computes the key and the kind from the identity; never fails. The only way to make one,
    // so key and kind always agree with the other fields.
    DeviceInfo(std::string name, std::int64_t vendorID, std::int64_t productID,
               std::string transport, std::optional<std::string> serial, std::int64_t locationID);

    // "vendor:product:serial", or "vendor:product:loc<location>" without a (non-empty) serial.
    const std::string& key() const { return key_; }
    const std::string& name() const { return name_; }
    std::int64_t vendorID() const { return vendorID_; }
    std::int64_t productID() const { return productID_; }
    const std::string& transport() const { return transport_; }
    const std::optional<std::string>& serial() const { return serial_; }
    std::int64_t locationID() const { return locationID_; }
    DeviceKind kind() const { return kind_; }

    // The transport for display: "Bluetooth LE" for "Bluetooth Low Energy", "?" when empty.
    std::string transportLabel() const;

    bool operator==(const DeviceInfo&) const = default;

  private:
    std::string key_;
    std::string name_;
    std::int64_t vendorID_;
    std::int64_t productID_;
    std::string transport_;
    std::optional<std::string> serial_;
    std::int64_t locationID_;
    DeviceKind kind_;
};

}  // namespace pivora
