// pivora-codesign: signs bundles as the headless session's code signing expects them, and prints
// what a bundle's signature says.
//
//   pivora-codesign sign [--identifier ID] (--chain CHAIN.pem --key KEY.pem | --ad-hoc) BUNDLE
//   pivora-codesign info BUNDLE
//
// The identifier defaults to the bundle's CFBundleIdentifier. The chain file holds the signing
// certificate first, then its issuers. Exit status 0 on success, 1 on failure, 64 for bad usage.
#include <cstdio>
#include <string>
#include <vector>

#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/CodeSigning.hpp"
#include "PivoraPlatform/FileSystem.hpp"

namespace {

using namespace pivora::platform;

// Returns the exit status for bad usage, so a caller can print the text and leave with "return
// usage()".
int usage() {
    std::fprintf(stderr,
                 "usage: pivora-codesign sign [--identifier ID] (--chain CHAIN.pem --key KEY.pem "
                 "| --ad-hoc) BUNDLE\n"
                 "       pivora-codesign info BUNDLE\n");
    return 64;
}

// Reduces the platform's result to a bool, because the callers print their own message with the
// file name. The output string is left alone on failure.
bool readFile(const std::string& path, std::string& bytes) {
    auto read = pivora::platform::readFile(path);
    if (!read) return false;
    bytes = std::move(*read);
    return true;
}

int sign(const std::vector<std::string>& args) {
    std::optional<std::string> identifier, chainFile, keyFile;
    bool adHoc = false;
    std::size_t i = 0;
    // The loop stops before the last argument, which is always the bundle. An option with a value
    // also needs i + 2 < size, so that it cannot take the bundle as its value: in "--key BUNDLE"
    // the test fails and the usage text appears.
    for (; i + 1 < args.size(); ++i) {
        if (args[i] == "--identifier" && i + 2 < args.size()) {
            identifier = args[++i];
        } else if (args[i] == "--chain" && i + 2 < args.size()) {
            chainFile = args[++i];
        } else if (args[i] == "--key" && i + 2 < args.size()) {
            keyFile = args[++i];
        } else if (args[i] == "--ad-hoc") {
            adHoc = true;
        } else {
            return usage();
        }
    }
    // Exactly one way of signing must be chosen. With neither, both sides of the comparison are
    // false, and with both they are true, so either way they are equal and refused. The last test
    // refuses a chain without a key and the reverse. The first one covers an empty list, which
    // makes args.back() valid below.
    if (i + 1 != args.size() || adHoc == (chainFile || keyFile) ||
        chainFile.has_value() != keyFile.has_value())
        return usage();
    const std::string& bundle = args.back();
    if (!identifier) identifier = Bundle(bundle).infoString("CFBundleIdentifier");
    if (!identifier) {
        std::fprintf(stderr, "pivora-codesign: %s has no CFBundleIdentifier; give --identifier\n",
                     bundle.c_str());
        return 1;
    }
    // Both stay empty for ad-hoc signing, and signBundle is then called with two empty strings.
    std::string chain, key;
    if (chainFile && !readFile(*chainFile, chain)) {
        std::fprintf(stderr, "pivora-codesign: cannot read %s\n", chainFile->c_str());
        return 1;
    }
    if (keyFile && !readFile(*keyFile, key)) {
        std::fprintf(stderr, "pivora-codesign: cannot read %s\n", keyFile->c_str());
        return 1;
    }
    // The result is the text of the problem, and an empty text means that signing succeeded.
    auto problem = signBundle(bundle, *identifier, chain, key);
    if (!problem.empty()) {
        std::fprintf(stderr, "pivora-codesign: %s\n", problem.c_str());
        return 1;
    }
    return 0;
}

int info(const std::string& bundle) {
    std::optional<StaticCode> code;
    std::optional<SigningInformation> information;
    OSStatus status = StaticCode::createWithPath(bundle, kSecCSDefaultFlags, code);
    // The second call needs the code object from the first, so it runs only after success. The
    // status then holds whichever failure came first, and one check is enough before information
    // is dereferenced.
    if (status == errSecSuccess)
        status = code->copySigningInformation(kSecCSSigningInformation, information);
    if (status != errSecSuccess) {
        std::fprintf(stderr, "pivora-codesign: %s: status %d\n", bundle.c_str(), status);
        return 1;
    }
    std::printf("identifier: %s\n", information->identifier.value_or("(none)").c_str());
    std::printf("team: %s\n", information->teamIdentifier.value_or("(none)").c_str());
    // The index is printed with each certificate so that its place in the list can be seen; one
    // without a summary still gets a line.
    for (std::size_t i = 0; i < information->certificates.size(); ++i) {
        std::printf("certificate %zu: %s\n", i,
                    information->certificates[i].subjectSummary().value_or("(none)").c_str());
    }
    return 0;
}

}  // namespace

// The program name is dropped, so args[0] is the subcommand. sign needs at least one argument
// after it and sorts out the rest itself, while info takes exactly one.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "sign") return sign({args.begin() + 1, args.end()});
    if (args.size() == 2 && args[0] == "info") return info(args[1]);
    return usage();
}
