// check-signature BUNDLE TEAM: runs UpdateVerifier::checkSignature once on a Developer ID signed
// bundle of the test PKI and prints the wall time in nanoseconds; exit status 1 when it throws.
#include <chrono>
#include <cstdio>

#include "PivoraCore/Update/UpdateVerifier.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: check-signature BUNDLE TEAM\n");
        return 64;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        pivora::UpdateVerifier::checkSignature(argv[1], "com.brivane.Pivora", argv[2], true);
    } catch (const pivora::VerifyError& e) {
        std::fprintf(stderr, "check-signature: %s\n", e.what());
        return 1;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    return 0;
}
