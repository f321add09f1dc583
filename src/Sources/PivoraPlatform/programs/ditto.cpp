// Stand-in for the system's ditto, for the one use the product makes of it: `ditto -x -k ZIP DIR`
// unpacks a zip archive into DIR (see UnpackZip.hpp); a refused archive, like any other use,
// ends with status 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "UnpackZip.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "usage: ditto -x -k ZIP DIR\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "-x") != 0 || std::strcmp(argv[2], "-k") != 0)
        return usage();
    const std::string failure = unpackZip(argv[3], argv[4]);
    if (failure.empty()) return 0;
    std::fprintf(stderr, "ditto: %s\n", failure.c_str());
    return 1;
}
