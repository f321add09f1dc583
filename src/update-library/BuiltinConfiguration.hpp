// The values pv-updater is built with. The three build settings are defined by a configuration
// library generated with brivane_update_configuration() (cmake/BrivaneUpdateConfiguration.cmake);
// the program links exactly one of them.
#pragma once

#include <string_view>

namespace brivane::update::builtin {

inline constexpr std::string_view app_id = "pivora";
inline constexpr std::string_view os = "macos";
inline constexpr std::string_view arch = "universal";

// The update server's base URL as configured (not yet checked for "https://").
std::string_view base_url();
// The one trusted minisign public-key text, byte for byte as in the key file.
std::string_view trusted_key();
// The PEM root certificates the HTTPS client trusts, byte for byte as in the bundle file.
std::string_view root_certificates();

}  // namespace brivane::update::builtin
