// The running operating system's version.
#pragma once

#include <string>

namespace pivora::platform {

struct OperatingSystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// The system's version text as its release information writes it ("12", "24.04"), else the
// kernel release.
std::string operatingSystemProductVersion();
// operatingSystemProductVersion() read as numbers; 0.0.0 when it cannot be read.
OperatingSystemVersion operatingSystemVersion();
// A human-readable description of the system; never empty.
std::string operatingSystemVersionString();
// The processor architecture the program was built for, as the platform names it ("arm64",
// "x86_64"); "unknown" for any other.
std::string machineArchitecture();

}  // namespace pivora::platform
