// Date and time text: as the system's ISO 8601 formatter writes it by default, and as a date
// describes itself.
#pragma once

#include <chrono>
#include <string>

namespace pivora::platform {

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; the fraction of a second is dropped (rounded down). Never fails.
std::string iso8601String(std::chrono::system_clock::time_point time);
// "YYYY-MM-DD HH:MM:SS +0000" in UTC ("2026-12-18 07:03:10 +0000"), the fraction dropped the same
// way. Never fails.
std::string dateDescription(std::chrono::system_clock::time_point time);

}  // namespace pivora::platform
