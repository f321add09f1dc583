/*
 * Unpacks a downloaded package and measures the resulting bundle against the running copy, using
 * two system programs, ditto and spctl, each under a time limit. unzip() returns the resolved
 * bundle path for verify() to take. verify() reads the property list, derives the expected signer
 * from the running bundle through identity(), hands it to checkSignature() and leaves spctl for
 * last. A refusal leaves as an exception, so a later step can rely on the earlier ones having
 * passed.
 */
#include "PivoraCore/Update/UpdateVerifier.hpp"

#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "PivoraCore/Update/SemVer.hpp"
#include "PivoraPlatform/CodeSigning.hpp"
#include "PivoraPlatform/Process.hpp"
#include "PivoraPlatform/PropertyList.hpp"
#include "PivoraPlatform/SaturatingTime.hpp"
#include "PivoraPlatform/SystemProgram.hpp"

namespace pivora::UpdateVerifier {

namespace fs = std::filesystem;
using platform::StreamRouting;

namespace {

// All architectures, nested code, strict validation.
constexpr platform::SecCSFlags kValidationFlags = platform::kSecCSCheckAllArchitectures |
                                                  platform::kSecCSCheckNestedCode |
                                                  platform::kSecCSStrictValidate;
// 1 + 8 + 16: a changed flag stops the build instead of silently altering what is validated.
static_assert(kValidationFlags == 25);

// A missing key and a value of another type both read as empty text, so callers need only one
// failure path.
std::string stringValue(const nlohmann::json& dictionary, const char* key) {
    auto found = dictionary.find(key);
    return found != dictionary.end() && found->is_string() ? found->get<std::string>()
                                                           : std::string();
}

// The size test must come first: for a text shorter than the suffix the subtraction would wrap
// round and compare() would throw.
bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// How a system program's run ended.
struct Run {
    enum class Outcome { notStarted, timedOut, exited };
    Outcome outcome = Outcome::notStarted;
    platform::ExitStatus status;  // when it exited
};

// Starts `program` as the leader of a process group of its own and waits for it until `limit`
// has passed, then ends the whole group, so that nothing it started outlives it.
Run runWithin(std::string_view program, const std::vector<std::string>& arguments,
              const platform::StandardStreams& streams, std::chrono::seconds limit,
              std::error_code& error) {
    // The group of its own lets killProcessGroup() below reach the program's children without
    // touching this process. A failed launch leaves its reason in `error`, which unzip() passes
    // on.
    auto child = platform::ChildProcess::launch(platform::systemProgram(program), arguments, error,
                                                streams, platform::ProcessGroup::own);
    if (!child) return {};
    // The deadline lies on the steady clock, so setting the system time neither shortens nor
    // lengthens the wait.
    if (!child->waitUntilExit(platform::saturatingAdd(std::chrono::steady_clock::now(), limit))) {
        child->killProcessGroup();
        return {Run::Outcome::timedOut, {}};
    }
    // A child someone else reaped has no status we know of; it counts as a failure.
    return {Run::Outcome::exited, child->exitStatus().value_or(platform::ExitStatus{
                                      platform::ExitStatus::Kind::exited, -1})};
}

// Output is discarded: the exit status alone carries the verdict, and anything but a plain 0
// rejects the bundle.
void assessWithGatekeeper(const fs::path& newApp, std::chrono::seconds limit) {
    std::error_code error;
    auto run =
        runWithin("/usr/sbin/spctl", {"--assess", "--type", "execute", newApp.string()},
                  {StreamRouting::inherit, StreamRouting::nullDevice, StreamRouting::nullDevice},
                  limit, error);
    if (run.outcome == Run::Outcome::notStarted)
        throw VerifyError::gatekeeperRejected("spctl unavailable");
    if (run.outcome == Run::Outcome::timedOut)
        throw VerifyError::gatekeeperRejected("spctl timed out after " +
                                              std::to_string(limit.count()) + " s");
    // A death by signal reports the signal's number, as the platform's termination status does.
    if (!run.status.exitedWith(0))
        throw VerifyError::gatekeeperRejected("spctl status " + std::to_string(run.status.value));
}

}  // namespace

// `zip` must lie outside `directory`, which is wiped before ditto reads the package.
fs::path unzip(const fs::path& zip, const fs::path& directory, const TimeLimits& limits) {
    std::error_code ignored;
    // An ".app" left from an earlier run would be counted beside the new one. A failed removal is
    // ignored, but create_directories() throws when the directory cannot be made.
    fs::remove_all(directory, ignored);
    fs::create_directories(directory);

    std::error_code error;
    auto run =
        runWithin("/usr/bin/ditto", {"-x", "-k", zip.string(), directory.string()},
                  {StreamRouting::inherit, StreamRouting::inherit, StreamRouting::nullDevice},
                  limits.unpack, error);
    if (run.outcome == Run::Outcome::notStarted)
        throw std::system_error(error, "cannot start ditto");
    if (run.outcome == Run::Outcome::timedOut || !run.status.exitedWith(0))
        throw VerifyError::unzipFailed();

    // A listing that fails counts as an empty one.
    std::vector<fs::path> bundles;
    std::error_code listing;
    for (fs::directory_iterator it(directory, listing), end; !listing && it != end;
         it.increment(listing)) {
        // Only names at the top level are looked at; whether the item really is a bundle is left
        // to verify().
        if (endsWith(it->path().filename().string(), ".app")) bundles.push_back(it->path());
    }
    // The loop also stops on an error, so `listing` is tested again: one ".app" found before the
    // failure does not prove that it is the only one.
    if (listing || bundles.size() != 1) throw VerifyError::notABundle();

    // A link that leads nowhere resolves to no bundle at all.
    std::error_code unresolved, rootUnresolved;
    auto bundle = fs::canonical(bundles.front(), unresolved);
    // The directory is resolved too, since it may itself be reached through a link and the
    // prefixes would then differ for a good bundle.
    auto root = fs::canonical(directory, rootUnresolved);
    if (unresolved || rootUnresolved) throw VerifyError::notABundle();
    // Without the slash, a bundle resolving to /u/new-old/X.app would pass as lying inside /u/new.
    const auto prefix = root.string() + "/";
    if (bundle.string().compare(0, prefix.size(), prefix) != 0) throw VerifyError::notABundle();
    return bundle;
}

// The order decides which error is reported. Identifier and version come from a property list not
// yet validated; checkSignature() later confirms the identifier and that the sealed files, this
// list among them, are unchanged.
void verify(const fs::path& newApp, const fs::path& running, const std::string& expectedID,
            const std::string& installedVersion, std::optional<bool> assessGatekeeper,
            const TimeLimits& limits) {
    auto info = platform::readPropertyListDictionary(newApp / "Contents/Info.plist");
    if (!info) throw VerifyError::notABundle();
    std::error_code error;
    if (!fs::exists(newApp / "Contents/MacOS", error)) throw VerifyError::notABundle();

    const auto identifier = stringValue(*info, "CFBundleIdentifier");
    if (identifier != expectedID) throw VerifyError::wrongIdentifier(identifier);

    const auto version = stringValue(*info, "CFBundleShortVersionString");
    auto newVersion = SemVer::parse(version);
    auto oldVersion = SemVer::parse(installedVersion);
    // An equal version is refused as well: 1.2.0 does not replace 1.2.0, but 1.2.1 does.
    if (!newVersion || !oldVersion || !(*oldVersion < *newVersion))
        throw VerifyError::notNewer(version);

    auto runningIdentity = identity(running);
    // A running copy signed ad hoc has no team, so it stops here, before the new bundle's
    // signature is examined.
    if (!runningIdentity || !runningIdentity->team) throw VerifyError::unsignedRunningApp();

    checkSignature(newApp, expectedID, *runningIdentity->team, runningIdentity->developerID);

    // An explicit false skips Gatekeeper even for a Developer ID copy, and an explicit true
    // demands it for other copies.
    if (assessGatekeeper.value_or(runningIdentity->developerID))
        assessWithGatekeeper(newApp, limits.assessment);
}

// Reads the signature without validating it. Unsigned code still yields an identity, only with no
// team, so callers must test `team` too.
std::optional<SigningIdentity> identity(const fs::path& bundle) {
    std::optional<platform::StaticCode> code;
    if (platform::StaticCode::createWithPath(bundle, platform::kSecCSDefaultFlags, code) !=
            platform::errSecSuccess ||
        !code)
        return std::nullopt;
    std::optional<platform::SigningInformation> information;
    if (code->copySigningInformation(platform::kSecCSSigningInformation, information) !=
            platform::errSecSuccess ||
        !information)
        return std::nullopt;

    SigningIdentity result;
    result.team = information->teamIdentifier;
    result.identifier = information->identifier;
    const auto& certificates = information->certificates;
    // The chain is leaf first, so front() is the signer's own certificate and the second is its
    // issuer, the one requirement() calls certificate 1.
    if (certificates.size() >= 2) {
        auto summary = certificates.front().subjectSummary();
        result.developerID = summary && summary->rfind("Developer ID Application", 0) == 0;
    }
    return result;
}

// For "a.b", "T1" and false the text is: identifier "a.b" and anchor apple generic and certificate
// leaf[subject.OU] = "T1".
std::string requirement(const std::string& identifier, const std::string& team, bool developerID) {
    std::string text = "identifier \"" + identifier +
                       "\" and anchor apple generic and certificate leaf[subject.OU] = \"" + team +
                       "\"";
    // This clause tests an extension of the issuing certificate, where identity() looks only at
    // the leaf's name.
    if (developerID) text += " and certificate 1[field.1.2.840.113635.100.6.2.6] exists";
    return text;
}

void checkSignature(const fs::path& bundle, const std::string& expectedID, const std::string& team,
                    bool developerID) {
    std::optional<platform::StaticCode> code;
    if (platform::StaticCode::createWithPath(bundle, platform::kSecCSDefaultFlags, code) !=
            platform::errSecSuccess ||
        !code)
        throw VerifyError::signatureInvalid("cannot open");
    std::optional<platform::Requirement> compiled;
    if (platform::Requirement::createWithString(requirement(expectedID, team, developerID),
                                                platform::kSecCSDefaultFlags,
                                                compiled) != platform::errSecSuccess)
        throw VerifyError::signatureInvalid("bad requirement");
    // One call covers both the seal and the requirement; the number in the error tells them apart,
    // as -67054 for a changed item and -67050 for an unmet requirement.
    const auto status = code->checkValidity(kValidationFlags, &*compiled);
    if (status != platform::errSecSuccess)
        throw VerifyError::signatureInvalid("status " + std::to_string(status));
}

}  // namespace pivora::UpdateVerifier
