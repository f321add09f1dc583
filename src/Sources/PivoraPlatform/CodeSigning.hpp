// Code signing of bundles on disk: a static code object for a path, its signing information,
// requirements compiled from text and the validity check against one. Every call answers a
// status of the platform's code-signing range (below); 0 is success.
//
// Headless-session stand-in. A bundle's signature lives in Contents/_CodeSignature/, which holds
// nothing else:
//   "CodeListing"    every other item of the bundle, one line each, sorted by path: a regular
//                    file with its SHA-256, a symbolic link with its target text (never
//                    followed); directories are implied. The listing also names the code's
//                    identifier and, for a signature with a certificate, its team (the leaf
//                    certificate's organizational unit).
//   "CodeSignature"  a detached CMS signature (DER) over the listing, carrying the certificate
//                    chain. Without it the code is signed ad hoc: sealed, but with no team and no
//                    certificates.
// Validation is always strict: a changed, added, removed or retyped item fails, as does a listing
// entry that leaves the bundle. With kSecCSCheckNestedCode every bundle nested inside Contents/
// (a directory named *.app, *.appex, *.bundle, *.framework, *.plugin or *.xpc) must validate too.
// "anchor apple generic" holds when the chain ends in one of the anchor certificates the program
// was built with (the PIVORA_CODESIGN_ANCHORS build setting; with none, nothing holds it).
//
// Statuses used, with the platform's numbers:
//   errSecSuccess                 0       success
//   errSecCSStaticCodeNotFound    -67068  nothing at the path
//   errSecCSUnsigned              -67062  no signature (no listing)
//   errSecCSSignatureFailed       -67061  the CMS signature does not verify over the listing, or
//                                         the listing's team is not the signer's
//   errSecCSBadResource           -67054  a sealed item changed, was added, removed or retyped;
//                                         a malformed listing or one with an entry leaving the
//                                         bundle; an item that cannot be sealed
//   errSecCSReqInvalid            -67052  requirement text outside the accepted grammar
//   errSecCSReqFailed             -67050  the code does not satisfy the requirement
//   errSecCSBadNestedCode         -67021  a nested bundle does not validate
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pivora::platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;
inline constexpr OSStatus errSecCSUnsigned = -67062;
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
inline constexpr OSStatus errSecCSBadResource = -67054;
inline constexpr OSStatus errSecCSReqInvalid = -67052;
inline constexpr OSStatus errSecCSReqFailed = -67050;
inline constexpr OSStatus errSecCSBadNestedCode = -67021;

using SecCSFlags = std::uint32_t;

inline constexpr SecCSFlags kSecCSDefaultFlags = 0;
inline constexpr SecCSFlags kSecCSCheckAllArchitectures = 1u << 0;
inline constexpr SecCSFlags kSecCSSigningInformation = 1u << 1;
inline constexpr SecCSFlags kSecCSCheckNestedCode = 1u << 3;
inline constexpr SecCSFlags kSecCSStrictValidate = 1u << 4;

// One certificate of a signature's chain, as DER.
class Certificate {
  public:
    explicit Certificate(std::string der) : der_(std::move(der)) {}
    const std::string& der() const { return der_; }
    // The human-readable summary of the subject (its common name); nothing when it has none.
    [[nodiscard]] std::optional<std::string> subjectSummary() const;

  private:
    std::string der_;
};

struct SigningInformation {
    std::optional<std::string> teamIdentifier;
    std::optional<std::string> identifier;
    std::vector<Certificate> certificates;  // the chain, leaf first; empty unless certified
};

// A requirement compiled from text. Accepted are clauses joined by " and ", each at most once:
// identifier "I", anchor apple generic, certificate leaf[subject.OU] = "T" and
// certificate 1[field.1.2.840.113635.100.6.2.6] exists (the second certificate of the chain
// carries that extension). Quoted texts run to the next double quote; there is no escaping.
class Requirement {
  public:
    // Sets `requirement` and answers 0, or errSecCSReqInvalid for any other text.
    static OSStatus createWithString(std::string_view text, SecCSFlags flags,
                                     std::optional<Requirement>& requirement);

    std::optional<std::string> identifier;
    bool anchorAppleGeneric = false;
    std::optional<std::string> leafOrganizationalUnit;
    bool developerIDIntermediate = false;
};

class StaticCode {
  public:
    // Sets `code` for whatever exists at `path` and answers 0; errSecCSStaticCodeNotFound when
    // nothing does.
    static OSStatus createWithPath(const std::filesystem::path& path, SecCSFlags flags,
                                   std::optional<StaticCode>& code);

    const std::filesystem::path& path() const { return path_; }

    // Reads what the signature says without validating it. Unsigned code answers 0 with empty
    // information; a listing or signature that cannot be read answers its status.
    OSStatus copySigningInformation(SecCSFlags flags,
                                    std::optional<SigningInformation>& information) const;

    // Validates the signature and every sealed item, then `requirement` when one is given.
    OSStatus checkValidity(SecCSFlags flags, const Requirement* requirement) const;

  private:
    explicit StaticCode(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The signing tool's half. Seals every item of the bundle at `bundle` under `identifier` and
// signs the listing with the key and chain (PEM: the leaf first, then its issuers), or ad hoc
// when `chainPem` is empty. Replaces any earlier signature. Returns an empty text on success,
// else what went wrong (the bundle's old signature may then be gone).
std::string signBundle(const std::filesystem::path& bundle, const std::string& identifier,
                       std::string_view chainPem, std::string_view privateKeyPem);

}  // namespace pivora::platform
