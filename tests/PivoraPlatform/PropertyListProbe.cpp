// Reads the property list named by its argument and says whether it held a dictionary, so that
// a test can watch the read from outside: how the process ended and the memory it took.
#include <cstdio>

#include "PivoraPlatform/PropertyList.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto dictionary = pivora::platform::readPropertyListDictionary(argv[1]);
    std::puts(dictionary ? "dictionary" : "none");
    return 0;
}
