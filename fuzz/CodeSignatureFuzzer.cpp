// A bundle's CMS signature and certificate chain through the code-signing stand-in: reading the
// signature, building the chain, reaching an anchor, the requirement's clauses, certificate
// extensions and name entries, subject summaries.
//
// Input: a mode byte, then texts separated by NUL bytes: the requirement, then
//   raw mode (bit 0 clear): the listing and the signature's DER, written as the signature of a
//     bundle that holds nothing else;
//   signing mode (bit 0 set): the identifier, with which a fixed bundle is signed by the test
//     chain that bits 1-3 choose (Developer ID, development, other team, untrusted root, or ad
//     hoc), then with bit 4 two bytes naming a byte of the listing that is changed afterwards.
// Bit 5 asks for nested code to be checked too.
//
// What must hold when signing: the signature validates; it says the identifier, the team of the
// leaf and the whole chain, each certificate with a subject summary; a requirement holds exactly
// when its clauses do for that chain; a listing changed after a certified signing is refused. In
// raw mode, a signature that validates (whether or not the requirement holds) says what its
// listing says.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "PivoraPlatform/CodeSigning.hpp"
#include "PivoraPlatform/linux/CodeListing.hpp"
#include "ScratchFiles.hpp"

namespace fs = std::filesystem;
using pivora::fuzz::contents;
using pivora::fuzz::write;
using namespace pivora::platform;

// OpenSSL 3.0 leaks a BIO inside CMS_verify when the signer's digest algorithm is unknown.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:CMS_verify\n";
}

namespace {

struct Chain {
    const char* name;  // <name>-chain.pem and <name>.key among the test certificates
    const char* team;
    bool developerIDMarker;  // the intermediate carries the Developer ID extension
    bool anchored;           // the root is the test anchor
    std::string pem;
    std::string key;
};

struct Scratch {
    fs::path root;
    fs::path signedBundle;
    fs::path rawBundle;
    Chain chains[4] = {{"developer-id", "TEAMTEST01", true, true, {}, {}},
                       {"development", "TEAMTEST01", false, true, {}, {}},
                       {"other-team", "TEAMOTHER2", true, true, {}, {}},
                       {"untrusted", "TEAMTEST01", true, false, {}, {}}};

    Scratch() {
        root = pivora::fuzz::makeScratchFolder("pivora-codesign");
        for (auto& chain : chains) {
            const fs::path certificates = PIVORA_FUZZ_CODESIGN_DIR;
            chain.pem = contents(certificates / (std::string(chain.name) + "-chain.pem"));
            chain.key = contents(certificates / (std::string(chain.name) + ".key"));
            if (chain.pem.empty() || chain.key.empty()) std::abort();
        }
        // A small bundle with a link and a nested bundle signed ad hoc.
        signedBundle = root / "Signed.app";
        write(signedBundle / "Contents/Info.plist", "<plist><dict></dict></plist>");
        write(signedBundle / "Contents/MacOS/Signed", "#!/bin/sh\n");
        fs::create_symlink("MacOS/Signed", signedBundle / "Contents/Current");
        const auto inner = signedBundle / "Contents/PlugIns/Inner.appex";
        write(inner / "Contents/MacOS/Inner", "inner");
        if (!signBundle(inner, "com.example.inner", "", "").empty()) std::abort();
        rawBundle = root / "Raw.app";
    }

    static Scratch& scratch() {
        static auto* made = new Scratch();
        return *made;
    }
};

// The next text up to a NUL byte, or the rest.
std::string_view take(std::string_view& input) {
    const auto end = input.find('\0');
    const auto text = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return text;
}

OSStatus validity(const StaticCode& code, SecCSFlags flags, const Requirement* requirement) {
    return code.checkValidity(flags, requirement);
}

void signingMode(std::uint8_t mode, std::string_view rest,
                 const std::optional<Requirement>& requirement, SecCSFlags flags) {
    auto& scratch = Scratch::scratch();
    const std::string identifier(take(rest));
    const unsigned choice = (mode >> 1) & 7;
    const Chain* chain = choice < 4 ? &scratch.chains[choice] : nullptr;
    if (!signBundle(scratch.signedBundle, identifier, chain ? chain->pem : "",
                    chain ? chain->key : "")
             .empty())
        std::abort();
    std::optional<StaticCode> code;
    if (StaticCode::createWithPath(scratch.signedBundle, flags, code) != errSecSuccess)
        std::abort();

    std::optional<SigningInformation> information;
    if (code->copySigningInformation(kSecCSSigningInformation, information) != errSecSuccess ||
        information->identifier != identifier ||
        information->teamIdentifier !=
            (chain ? std::optional<std::string>(chain->team) : std::nullopt) ||
        information->certificates.size() != (chain ? 3u : 0u))
        std::abort();
    for (const auto& certificate : information->certificates)
        if (!certificate.subjectSummary()) std::abort();

    // The requirement is checked after everything else, so its failure also says the signature
    // and the bundle are valid.
    bool holds = true;
    if (requirement)
        holds = (!requirement->identifier || *requirement->identifier == identifier) &&
                (!requirement->leafOrganizationalUnit ||
                 (chain && *requirement->leafOrganizationalUnit == chain->team)) &&
                (!requirement->developerIDIntermediate || (chain && chain->developerIDMarker)) &&
                (!requirement->anchorAppleGeneric || (chain && chain->anchored));
    if (validity(*code, flags, requirement ? &*requirement : nullptr) !=
        (holds ? errSecSuccess : errSecCSReqFailed))
        std::abort();

    // Without a certificate nothing vouches for the listing's own words.
    if (!(mode & 16) || !chain || rest.size() < 2) return;
    const auto listingFile = scratch.signedBundle / kSignatureDirectory / kListingFile;
    auto listing = contents(listingFile);
    const std::size_t place = (std::size_t{static_cast<unsigned char>(rest[0])} << 8 |
                               static_cast<unsigned char>(rest[1])) %
                              listing.size();
    listing[place] ^= static_cast<char>(static_cast<unsigned char>(rest[1]) | 1);
    write(listingFile, listing);
    if (validity(*code, flags, nullptr) == errSecSuccess) std::abort();
}

void rawMode(std::string_view rest, const std::optional<Requirement>& requirement,
             SecCSFlags flags) {
    auto& scratch = Scratch::scratch();
    const auto listing = take(rest);
    const auto directory = scratch.rawBundle / kSignatureDirectory;
    std::error_code ignored;
    fs::remove_all(scratch.rawBundle, ignored);
    write(directory / kListingFile, listing);
    if (!rest.empty()) write(directory / kSignatureFile, rest);

    std::optional<StaticCode> code;
    if (StaticCode::createWithPath(scratch.rawBundle, flags, code) != errSecSuccess) std::abort();
    std::optional<SigningInformation> information;
    const bool readable =
        code->copySigningInformation(kSecCSSigningInformation, information) == errSecSuccess;
    if (readable)
        for (const auto& certificate : information->certificates)
            (void)certificate.subjectSummary();
    const auto status = validity(*code, flags, requirement ? &*requirement : nullptr);
    if (status != errSecSuccess && status != errSecCSReqFailed) return;
    const auto parsed = CodeListing::parse(listing);
    if (!readable || !parsed || information->identifier != parsed->identifier ||
        information->teamIdentifier != parsed->team)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Scratch::scratch();
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::optional<Requirement> requirement;
    const auto text = take(rest);
    if (Requirement::createWithString(text, kSecCSDefaultFlags, requirement) != errSecSuccess &&
        requirement)
        std::abort();  // a refused text sets nothing
    const SecCSFlags flags =
        data[0] & 32 ? kSecCSCheckNestedCode | kSecCSStrictValidate : kSecCSDefaultFlags;
    if (data[0] & 1) {
        signingMode(data[0], rest, requirement, flags);
    } else {
        rawMode(rest, requirement, flags);
    }
    return 0;
}
