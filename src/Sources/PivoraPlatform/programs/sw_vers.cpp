// Stand-in for the system's sw_vers: prints the running system's version.
#include <cstdio>
#include <cstring>

#include "PivoraPlatform/OperatingSystem.hpp"

// With no argument both values are printed behind labels; with one known flag a value goes out
// alone.
int main(int argc, char** argv) {
    const auto version = pivora::platform::operatingSystemProductVersion();
    // A reader such as major_version_of needs this bare form: "14.5" gives it "14", while a label
    // in front would give "unknown".
    if (argc == 2 && std::strcmp(argv[1], "-productVersion") == 0) {
        std::printf("%s\n", version.c_str());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "-productName") == 0) {
        std::printf("%s\n", pivora::platform::operatingSystemVersionString().c_str());
        return 0;
    }
    if (argc == 1) {
        std::printf("ProductName:\t\t%s\nProductVersion:\t\t%s\n",
                    pivora::platform::operatingSystemVersionString().c_str(), version.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: sw_vers [-productName|-productVersion]\n");
    return 1;
}
