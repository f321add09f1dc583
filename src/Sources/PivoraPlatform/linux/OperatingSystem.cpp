/*
 * Describes the running Linux system. The version and display name come from the os-release file,
 * read again on each call, with the kernel release from uname as the fallback. The numeric version
 * is parsed from the same text that the product version returns, so the two agree.
 */
#include "PivoraPlatform/OperatingSystem.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <map>
#include <string_view>

namespace pivora::platform {

namespace {

// The KEY=value lines of /etc/os-release, quotes removed.
std::map<std::string, std::string> osRelease() {
    std::map<std::string, std::string> values;
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            auto equals = line.find('=');
            if (equals == std::string::npos || line.starts_with('#')) continue;
            std::string value = line.substr(equals + 1);
            // The length check keeps a lone quote character from counting as its own closing
            // quote.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            values[line.substr(0, equals)] = value;
        }
        // The first file that opens is used alone; the two are not merged.
        break;
    }
    return values;
}

// Reads up to three numbers separated by dots and stops at the first thing that does not fit,
// leaving the remaining parts at their defaults. "22.04" gives 22 and 4; "6.8.0-45-generic" gives
// 6, 8 and 0, and the rest is ignored.
OperatingSystemVersion parseVersion(std::string_view text) {
    OperatingSystemVersion version;
    int* parts[] = {&version.major, &version.minor, &version.patch};
    for (int* part : parts) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *part);
        if (error != std::errc()) break;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (text.empty() || text.front() != '.') break;
        text.remove_prefix(1);
    }
    return version;
}

std::string kernelRelease() {
    utsname name{};
    if (uname(&name) != 0) return {};
    return name.release;
}

}  // namespace

std::string operatingSystemProductVersion() {
    auto values = osRelease();
    if (auto id = values.find("VERSION_ID"); id != values.end() && !id->second.empty())
        return id->second;
    return kernelRelease();
}

OperatingSystemVersion operatingSystemVersion() {
    return parseVersion(operatingSystemProductVersion());
}

std::string operatingSystemVersionString() {
    auto values = osRelease();
    if (auto pretty = values.find("PRETTY_NAME"); pretty != values.end() && !pretty->second.empty())
        return pretty->second;
    auto kernel = kernelRelease();
    return kernel.empty() ? "Linux" : "Linux " + kernel;
}

std::string machineArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    // Differs from uname, which reports this machine as "aarch64".
    return "arm64";
#else
    return "unknown";
#endif
}

}  // namespace pivora::platform
