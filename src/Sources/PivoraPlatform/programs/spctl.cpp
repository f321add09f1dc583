// Stand-in for the system's spctl, for the one use the product makes of it:
// `spctl --assess --type execute BUNDLE` exits 0 when the bundle's signature validates strictly
// (nested code included), chains to a trusted anchor and carries a Developer ID Application leaf
// with the Developer ID intermediate; 3 when the bundle is rejected, 2 for any other use. The
// session's system state can make every assessment reject ("gatekeeperRejects").
#include <cstdio>
#include <cstring>
#include <string>

#include "PivoraPlatform/CodeSigning.hpp"
#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/linux/session/SystemState.hpp"

namespace {

using namespace pivora::platform;

bool accepted(const char* path) {
    if (SystemState::load(HeadlessSession::directory()).gatekeeperRejects) return false;
    std::optional<StaticCode> code;
    std::optional<Requirement> requirement;
    std::optional<SigningInformation> information;
    if (StaticCode::createWithPath(path, kSecCSDefaultFlags, code) != errSecSuccess ||
        Requirement::createWithString(
            "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists",
            kSecCSDefaultFlags, requirement) != errSecSuccess)
        return false;
    if (code->checkValidity(
            kSecCSCheckAllArchitectures | kSecCSCheckNestedCode | kSecCSStrictValidate,
            &*requirement) != errSecSuccess)
        return false;
    if (code->copySigningInformation(kSecCSSigningInformation, information) != errSecSuccess ||
        information->certificates.empty())
        return false;
    auto summary = information->certificates.front().subjectSummary();
    return summary && summary->rfind("Developer ID Application", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "--assess") != 0 || std::strcmp(argv[2], "--type") != 0 ||
        std::strcmp(argv[3], "execute") != 0) {
        std::fprintf(stderr, "usage: spctl --assess --type execute BUNDLE\n");
        return 2;
    }
    if (!accepted(argv[4])) {
        std::fprintf(stderr, "%s: rejected\n", argv[4]);
        return 3;
    }
    std::fprintf(stderr, "%s: accepted\n", argv[4]);
    return 0;
}
