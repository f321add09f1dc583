// Prints the main bundle's path and identifier, one per line.
#include <cstdio>

#include "PivoraPlatform/Bundle.hpp"

int main() {
    const auto& bundle = pivora::platform::Bundle::main();
    std::printf("%s\n%s\n", bundle.path().c_str(),
                bundle.infoString("CFBundleIdentifier").value_or("(none)").c_str());
    return 0;
}
