// Decoding outside bytes as JSON: all of them must be one standard JSON document.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace pivora::platform {

// The document the bytes hold; a discarded value when they are not exactly one JSON document.
// nlohmann stops at a NUL byte as if the input ended there, yet JSON allows no raw NUL anywhere,
// so one is refused before parsing: whatever follows it is never ignored.
inline nlohmann::json decodeJson(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
}

}  // namespace pivora::platform
