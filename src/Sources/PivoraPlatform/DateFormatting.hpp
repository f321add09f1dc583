// Internet date and time text, as the system's ISO 8601 formatter writes it by default.
#pragma once

#include <chrono>
#include <string>

namespace pivora::platform {

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; the fraction of a second is dropped (rounded down). Never fails.
std::string iso8601String(std::chrono::system_clock::time_point time);

}  // namespace pivora::platform
