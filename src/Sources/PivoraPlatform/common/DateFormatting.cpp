#include "PivoraPlatform/DateFormatting.hpp"

#include <cstdio>

namespace pivora::platform {

namespace {

// The UTC calendar date and clock time of `time`, whole seconds, laid out by `format`: year,
// month, day, hours, minutes, seconds.
std::string utcText(std::chrono::system_clock::time_point time, const char* format) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    char text[40];
    std::snprintf(text, sizeof text, format, static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace

std::string iso8601String(std::chrono::system_clock::time_point time) {
    return utcText(time, "%04d-%02u-%02uT%02d:%02d:%02dZ");
}

std::string dateDescription(std::chrono::system_clock::time_point time) {
    return utcText(time, "%04d-%02u-%02u %02d:%02d:%02d +0000");
}

}  // namespace pivora::platform
