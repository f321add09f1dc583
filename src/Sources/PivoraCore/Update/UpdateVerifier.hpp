// Decides whether a downloaded application bundle may replace the running one: unpacks the
// package, then checks bundle layout, identifier, version, code signature (same team as the
// running copy, and its Developer ID chain when the running copy has one) and, for a Developer ID
// running copy, Gatekeeper. The trust anchor is always the running bundle's own signature. No
// state; every operation blocks until its child process has exited or, at its time limit, has
// been ended with everything it started.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "PivoraCore/Update/VerifyError.hpp"

namespace pivora::UpdateVerifier {

// What a bundle's signature says about who signed it.
struct SigningIdentity {
    std::optional<std::string> team;
    // The chain has two or more certificates and the leaf's subject summary begins with
    // "Developer ID Application".
    bool developerID = false;
    std::optional<std::string> identifier;

    bool operator==(const SigningIdentity&) const = default;
};

// How long ditto and spctl may run before they are ended, with every process they started, so
// that a hung one cannot hold up the update queue for the rest of the run.
struct TimeLimits {
    // Generous: a bundle of a hundred megabytes or more unpacked onto a slow disk must never come
    // near it; only a ditto that hangs should.
    std::chrono::seconds unpack = std::chrono::minutes(30);
    std::chrono::seconds assessment = std::chrono::seconds(60);
};

// Empties `directory`, unpacks `zip` into it with ditto and returns the single top-level ".app"
// with symbolic links resolved. Throws VerifyError::unzipFailed (ditto's status was not 0, or it
// ran past `limits.unpack`), VerifyError::notABundle (not exactly one ".app", or it resolves
// outside the directory), or the file system's or the launch's error unchanged.
std::filesystem::path unzip(const std::filesystem::path& zip,
                            const std::filesystem::path& directory, const TimeLimits& limits = {});

// Returns only when the new bundle passes every check, else throws the VerifyError of the first
// that fails. Gatekeeper assesses it when `assessGatekeeper` says so, or when it is absent and
// the running copy is Developer ID signed; an spctl that runs past `limits.assessment` rejects
// it. Nothing on disk changes.
void verify(const std::filesystem::path& newApp, const std::filesystem::path& running,
            const std::string& expectedID, const std::string& installedVersion,
            std::optional<bool> assessGatekeeper = std::nullopt, const TimeLimits& limits = {});

// The bundle's signing identity; nothing when its signing information cannot be read.
[[nodiscard]] std::optional<SigningIdentity> identity(const std::filesystem::path& bundle);

// The code-signing requirement text for identifier `identifier` and team `team`, with the
// Developer ID clause when `developerID`. Neither text is escaped.
std::string requirement(const std::string& identifier, const std::string& team, bool developerID);

// Validates the bundle's signature (all architectures, nested code, strict) against
// requirement(expectedID, team, developerID). Throws VerifyError::signatureInvalid on failure.
void checkSignature(const std::filesystem::path& bundle, const std::string& expectedID,
                    const std::string& team, bool developerID);

}  // namespace pivora::UpdateVerifier
