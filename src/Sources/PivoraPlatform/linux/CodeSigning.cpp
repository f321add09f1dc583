/*
 * Signs a bundle and checks such signatures, using OpenSSL's CMS functions over a text listing of
 * the bundle's items. Signing seals the items into the listing and, when given a certificate
 * chain, adds a detached CMS signature of the listing's bytes; without one the bundle is signed ad
 * hoc. Checking goes the other way: readSignature loads and verifies the two files into a
 * Signature, validate compares the bundle with the listing and descends into nested code, and
 * satisfies then tests a parsed Requirement. Information can also be read without verification,
 * through the same readSignature.
 */
#include "PivoraPlatform/CodeSigning.hpp"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "PivoraPlatform/FileSystem.hpp"
#include "PivoraPlatform/linux/CodeListing.hpp"
#include "PivoraPlatform/linux/SystemConfiguration.hpp"

namespace pivora::platform {

namespace fs = std::filesystem;

namespace {

// A listing far larger than any real bundle's, and a signature far larger than any chain's.
constexpr std::uintmax_t kMaxListingSize = 64u << 20;
constexpr std::uintmax_t kMaxSignatureSize = 1u << 20;
constexpr const char* kDeveloperIDMarker = "1.2.840.113635.100.6.2.6";

// Carries the free function as a template argument, so the smart pointers below need no stored
// deleter. The function must return void, which BIO_free_all does and BIO_free does not.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContextPtr =
    std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

// Drops one reference to each certificate as well as the stack, so a stack held by
// CertificateStackPtr must own a reference to everything in it.
void freeCertificates(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}
using CertificateStackPtr =
    std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertificates>>;

// The BIO reads the caller's bytes in place, so they must outlive it. The length has to fit an
// int; the largest listing read here, 64 << 20 = 67108864 bytes, does. The result can be null.
BioPtr memoryBio(std::string_view bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Keeps the certificates in the order of the text, which signBundle relies on to find the leaf
// first. Reading stops at the first block that fails, and those before it are still returned; text
// without a certificate gives an empty vector.
std::vector<X509Ptr> readPemCertificates(std::string_view pem) {
    std::vector<X509Ptr> certificates;
    auto bio = memoryBio(pem);
    while (bio) {
        X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        certificates.push_back(std::move(certificate));
    }
    ERR_clear_error();  // the end of the text reads as an error
    return certificates;
}

// The first value of `nid` in the name, as UTF-8.
std::optional<std::string> nameEntry(const X509_NAME* name, int nid) {
    // Starting after index -1 searches from the first entry. A null name and a name without the
    // entry both end in nothing.
    int index = name ? X509_NAME_get_index_by_NID(name, nid, -1) : -1;
    if (index < 0) return std::nullopt;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    // OpenSSL allocates the UTF-8 buffer, so it is copied into a string and then released with
    // OPENSSL_free.
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return std::nullopt;
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

// This value serves as the team: signBundle writes it into the listing, and readSignature and
// satisfies compare against it.
std::optional<std::string> organizationalUnit(const X509* certificate) {
    return nameEntry(X509_get_subject_name(certificate), NID_organizationalUnitName);
}

// Given a null output pointer, i2d_X509 allocates the buffer itself. A certificate that cannot be
// encoded gives an empty string.
std::string der(X509* certificate) {
    unsigned char* bytes = nullptr;
    int length = i2d_X509(certificate, &bytes);
    if (length < 0) return {};
    std::string text(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return text;
}

// Reads a small regular file (not through a link); nothing when it is missing, something else,
// larger than `limit` or unreadable. `exists` tells the first case from the others.
std::optional<std::string> readSmallFile(const fs::path& path, std::uintmax_t limit, bool& exists) {
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    exists = fs::exists(status);
    // The type is tested first, so the size is asked of regular files alone. A failed file_size
    // also returns the largest value, which exceeds the limit.
    if (!fs::is_regular_file(status) || fs::file_size(path, error) > limit || error)
        return std::nullopt;
    // The limit is passed on because the file may have grown since its size was taken.
    return readFile(path, error, limit);
}

// A bundle's signature as read from disk.
struct Signature {
    std::string listingText;
    CodeListing listing;
    CmsPtr cms;                        // null when signed ad hoc
    CertificateStackPtr certificates;  // the CMS's certificates, in no particular order
    std::vector<X509*> chain;          // leaf first, pointing into `certificates`
};

// From the signer's certificate up through the issuers the signature carries.
std::vector<X509*> buildChain(CMS_ContentInfo* cms, STACK_OF(X509) * certificates) {
    std::vector<X509*> chain;
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    // Exactly one signer is accepted. Otherwise the chain stays empty, which readSignature reports
    // as a failed signature.
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1 || !certificates) return chain;
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    const int count = sk_X509_num(certificates);
    for (int i = 0; i < count && chain.empty(); ++i) {
        // The CMS names its signer by an identifier, not by position, so the leaf has to be
        // searched for among the certificates.
        if (CMS_SignerInfo_cert_cmp(signer, sk_X509_value(certificates, i)) == 0)
            chain.push_back(sk_X509_value(certificates, i));
    }
    // Bounding the chain by the number of certificates ends the loop even when issuers form a
    // circle. With two certificates that name each other as issuer, the chain reaches length 2 and
    // stops.
    while (!chain.empty() && static_cast<int>(chain.size()) < count) {
        X509* current = chain.back();
        if (X509_check_issued(current, current) == X509_V_OK) break;  // self-issued: the top
        X509* issuer = nullptr;
        for (int i = 0; i < count && !issuer; ++i) {
            X509* candidate = sk_X509_value(certificates, i);
            if (candidate != current && X509_check_issued(candidate, current) == X509_V_OK)
                issuer = candidate;
        }
        // A signature need not carry its top certificate; the chain then ends at the last one
        // whose issuer is absent.
        if (!issuer) break;
        chain.push_back(issuer);
    }
    return chain;
}

OSStatus readSignature(const fs::path& bundle, bool verify, Signature& signature) {
    std::error_code error;
    // symlink_status does not follow a link, so a dangling link at this path still counts as
    // present here.
    if (!fs::exists(fs::symlink_status(bundle, error))) return errSecCSStaticCodeNotFound;
    const auto directory = bundle / kSignatureDirectory;
    bool exists = false;
    auto listingText = readSmallFile(directory / kListingFile, kMaxListingSize, exists);
    // A missing listing means unsigned code, while one that is present but unreadable, too large
    // or not a regular file is a bad resource.
    if (!listingText) return exists ? errSecCSBadResource : errSecCSUnsigned;
    signature.listingText = std::move(*listingText);

    auto signatureBytes = readSmallFile(directory / kSignatureFile, kMaxSignatureSize, exists);
    // A missing signature file means ad-hoc signing and leaves the CMS null and the chain empty.
    // One that exists but cannot be read must not pass for ad hoc, hence the separate test.
    if (exists && !signatureBytes) return errSecCSSignatureFailed;
    if (signatureBytes) {
        auto bio = memoryBio(*signatureBytes);
        signature.cms.reset(bio ? d2i_CMS_bio(bio.get(), nullptr) : nullptr);
        if (!signature.cms) return errSecCSSignatureFailed;
        // The stack returned by CMS_get1_certs holds its own references. The chain points into it,
        // so both live together in the Signature.
        signature.certificates.reset(CMS_get1_certs(signature.cms.get()));
        signature.chain = buildChain(signature.cms.get(), signature.certificates.get());
        if (signature.chain.empty()) return errSecCSSignatureFailed;
        if (verify) {
            // The signature covers the listing's bytes exactly as read, so they are passed as the
            // detached content, and CMS_BINARY keeps line endings from being translated. The
            // signer's certificate is not verified against anchors at this point; chainsToAnchor
            // does that when a requirement asks for it.
            auto content = memoryBio(signature.listingText);
            const int verified =
                CMS_verify(signature.cms.get(), nullptr, nullptr, content.get(), nullptr,
                           CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY | CMS_DETACHED);
            ERR_clear_error();
            if (verified != 1) return errSecCSSignatureFailed;
        }
    }

    // Parsed after the signature has been checked, from the same string that was verified, so the
    // file is not read a second time.
    auto listing = CodeListing::parse(signature.listingText);
    if (!listing) return errSecCSBadResource;
    signature.listing = std::move(*listing);
    if (verify) {
        // The team the listing names is the signer's, and ad-hoc code has none.
        auto team =
            signature.chain.empty() ? std::nullopt : organizationalUnit(signature.chain.front());
        // Both sides are optional, so the comparison also fails when one has a team and the other
        // none. An ad-hoc listing that names a team is refused here.
        if (signature.listing.team != team) return errSecCSSignatureFailed;
    }
    return errSecSuccess;
}

// True when the signer's certificate leads to one of the configured anchors. The certificates the
// signature carries are offered merely as possible links in between; the anchors alone go into the
// store. Ad-hoc code and an empty set of anchors give false.
bool chainsToAnchor(const Signature& signature) {
    if (signature.chain.empty()) return false;
    auto anchors = readPemCertificates(configuration::codeSigningAnchors());
    if (anchors.empty()) return false;
    StorePtr store(X509_STORE_new());
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!store || !context) return false;
    for (auto& anchor : anchors)
        X509_STORE_add_cert(store.get(), anchor.get());
    // A signature stays good after its certificates expire, as a timestamped one does.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_NO_CHECK_TIME);
    if (X509_STORE_CTX_init(context.get(), store.get(), signature.chain.front(),
                            signature.certificates.get()) != 1)
        return false;
    const bool trusted = X509_verify_cert(context.get()) == 1;
    ERR_clear_error();
    return trusted;
}

// The second argument of OBJ_txt2obj restricts it to the dotted numeric form. An extension that is
// absent gives a negative index, so index 0 counts as found.
bool hasExtension(X509* certificate, const char* oid) {
    ObjectPtr object(OBJ_txt2obj(oid, 1));
    return object && X509_get_ext_by_OBJ(certificate, object.get(), -1) >= 0;
}

// Clauses that the requirement leaves out do not restrict anything, and those present must all
// hold. The anchor is tested last, after the comparisons that need no certificate verification.
// Ad-hoc code can meet an identifier clause alone, since its chain is empty.
bool satisfies(const Signature& signature, const Requirement& requirement) {
    if (requirement.identifier && *requirement.identifier != signature.listing.identifier)
        return false;
    if (requirement.leafOrganizationalUnit &&
        (signature.chain.empty() ||
         organizationalUnit(signature.chain.front()) != requirement.leafOrganizationalUnit))
        return false;
    if (requirement.developerIDIntermediate &&
        (signature.chain.size() < 2 || !hasExtension(signature.chain[1], kDeveloperIDMarker)))
        return false;
    return !requirement.anchorAppleGeneric || chainsToAnchor(signature);
}

// One clause at the start of `text`; false when none fits.
bool takeClause(std::string_view& text, Requirement& requirement) {
    // A target that is already set refuses the clause, so the same clause cannot appear twice. The
    // value runs up to the next quote with no escapes, and the text is shortened only on success,
    // which lets the next alternative start from the same place.
    auto quoted = [&](std::string_view prefix, std::optional<std::string>& into) {
        if (into || text.substr(0, prefix.size()) != prefix) return false;
        auto close = text.find('"', prefix.size());
        if (close == std::string_view::npos) return false;
        into = std::string(text.substr(prefix.size(), close - prefix.size()));
        text.remove_prefix(close + 1);
        return true;
    };
    // The flag plays the part of the optional above: once set, a repeated clause is refused.
    auto word = [&](std::string_view clause, bool& into) {
        if (into || text.substr(0, clause.size()) != clause) return false;
        into = true;
        text.remove_prefix(clause.size());
        return true;
    };
    return quoted("identifier \"", requirement.identifier) ||
           word("anchor apple generic", requirement.anchorAppleGeneric) ||
           quoted("certificate leaf[subject.OU] = \"", requirement.leafOrganizationalUnit) ||
           word("certificate 1[field.1.2.840.113635.100.6.2.6] exists",
                requirement.developerIDIntermediate);
}

// The bundle's signature, its items and, when asked, its nested code, which is checked with the
// digests the bundle's own listing needed: its files are part of the bundle around it.
OSStatus validate(const fs::path& bundle, SecCSFlags flags, const Requirement* requirement,
                  FileDigests& digests) {
    Signature signature;
    // errSecSuccess is zero, so any other status is returned as it is, including the one for
    // unsigned code.
    if (OSStatus status = readSignature(bundle, /*verify=*/true, signature)) return status;
    std::vector<fs::path> nested;
    // Besides comparing the items, this fills the list of nested bundles, so it has to come before
    // the loop below.
    if (!bundleMatches(bundle, signature.listing.items, &nested, &digests))
        return errSecCSBadResource;
    if (flags & kSecCSCheckNestedCode) {
        for (const auto& inner : nested) {
            // Nested bundles get the same flags, so theirs are checked in turn, but no
            // requirement, which applies to the outermost bundle. Any failure inside, even a
            // missing signature, is reported as bad nested code.
            if (validate(inner, flags, nullptr, digests) != errSecSuccess)
                return errSecCSBadNestedCode;
        }
    }
    // Tested after the contents, so a failed requirement is reported only for a bundle that passed
    // the checks before it.
    if (requirement && !satisfies(signature, *requirement)) return errSecCSReqFailed;
    return errSecSuccess;
}

}  // namespace

// Decodes the stored bytes on each call; bytes that are not a certificate and a subject without a
// common name both give nothing. d2i_X509 advances the pointer it is given, hence the local copy.
std::optional<std::string> Certificate::subjectSummary() const {
    auto bytes = reinterpret_cast<const unsigned char*>(der_.data());
    X509Ptr certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der_.size())));
    if (!certificate) return std::nullopt;
    return nameEntry(X509_get_subject_name(certificate.get()), NID_commonName);
}

// Accepts clauses joined by " and ", in any order. For `identifier "a" and anchor apple generic`,
// the first round takes the identifier, the second removes the joint and takes the anchor, and the
// empty rest ends the loop.
OSStatus Requirement::createWithString(std::string_view text, SecCSFlags,
                                       std::optional<Requirement>& requirement) {
    Requirement parsed;
    // The first round runs even for empty text, so an empty requirement is invalid. So is a
    // trailing joint, since it leaves no clause to take.
    for (bool first = true; first || !text.empty(); first = false) {
        if (!first) {
            constexpr std::string_view joint = " and ";
            if (text.substr(0, joint.size()) != joint) return errSecCSReqInvalid;
            text.remove_prefix(joint.size());
        }
        if (!takeClause(text, parsed)) return errSecCSReqInvalid;
    }
    // The output is assigned only once the whole text has been parsed; on an error the caller's
    // value stays untouched.
    requirement = std::move(parsed);
    return errSecSuccess;
}

// Checks only that something exists at the path. Whether it is signed, or even a bundle, comes out
// in the later calls.
OSStatus StaticCode::createWithPath(const fs::path& path, SecCSFlags,
                                    std::optional<StaticCode>& code) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) return errSecCSStaticCodeNotFound;
    code = StaticCode(path);
    return errSecSuccess;
}

// Reports what the signature files say without verifying them or comparing the bundle's items;
// checkValidity does both. Damaged files that cannot be read or parsed still give an error.
OSStatus StaticCode::copySigningInformation(SecCSFlags,
                                            std::optional<SigningInformation>& information) const {
    Signature signature;
    OSStatus status = readSignature(path_, /*verify=*/false, signature);
    // Unsigned code is a successful answer with empty information, not an error.
    if (status == errSecCSUnsigned) {
        information = SigningInformation{};
        return errSecSuccess;
    }
    if (status != errSecSuccess) return status;
    SigningInformation result;
    result.identifier = signature.listing.identifier;
    result.teamIdentifier = signature.listing.team;
    for (X509* certificate : signature.chain)
        result.certificates.emplace_back(der(certificate));
    information = std::move(result);
    return errSecSuccess;
}

// The digests last for one check, so files are read afresh the next time and changes in between
// are noticed.
OSStatus StaticCode::checkValidity(SecCSFlags flags, const Requirement* requirement) const {
    FileDigests digests;
    return validate(path_, flags, requirement, digests);
}

// Returns an empty string on success and otherwise the problem as text. An empty chain asks for
// ad-hoc signing, and the key is then ignored. The chain must start with the signer's certificate,
// the one the key belongs to.
std::string signBundle(const fs::path& bundle, const std::string& identifier,
                       std::string_view chainPem, std::string_view privateKeyPem) {
    std::vector<X509Ptr> chain;
    KeyPtr key;
    if (!chainPem.empty()) {
        chain = readPemCertificates(chainPem);
        if (chain.empty()) return "no certificate in the chain";
        auto bio = memoryBio(privateKeyPem);
        key.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!key) return "cannot read the private key";
        if (X509_check_private_key(chain.front().get(), key.get()) != 1)
            return "the private key does not belong to the first certificate";
    }
    // The certificate and key have been checked by now, so a mistake in them leaves an existing
    // signature in place.
    std::error_code error;
    if (!fs::is_directory(bundle, error)) return "not a directory: " + bundle.string();

    const auto directory = bundle / kSignatureDirectory;
    // The old signature goes first, so a new ad-hoc listing cannot end up beside an earlier CMS
    // signature. A failure after this point leaves the bundle without its former signature.
    fs::remove_all(directory, error);
    if (error) return "cannot remove the old signature: " + error.message();
    fs::create_directories(directory, error);
    if (error) return "cannot create " + directory.string() + ": " + error.message();

    std::string problem;
    auto items = sealBundle(bundle, problem);
    if (!items) return problem;
    CodeListing listing{identifier, {}, std::move(*items)};
    // Must match what readSignature derives from the leaf, or the bundle would fail its own check.
    // Ad-hoc signing leaves the team unset.
    if (!chain.empty()) listing.team = organizationalUnit(chain.front().get());
    const auto text = listing.text();
    if (auto e = writeFileAtomically(directory / kListingFile, text))
        return "cannot write the listing: " + e.message();
    if (chain.empty()) return {};

    // The leaf is left out because CMS_sign adds the signer's certificate itself.
    CertificateStackPtr issuers(sk_X509_new_null());
    for (std::size_t i = 1; i < chain.size() && issuers; ++i) {
        if (!sk_X509_push(issuers.get(), chain[i].get())) return "out of memory";
        // The stack releases its certificates when it is destroyed, and so does the vector, so
        // each one pushed needs a reference of its own.
        X509_up_ref(chain[i].get());
    }
    // Signs the same string that was written to the listing file, so the bytes read back later
    // match the signature.
    auto content = memoryBio(text);
    CmsPtr cms(CMS_sign(chain.front().get(), key.get(), issuers.get(), content.get(),
                        CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!cms || !out || i2d_CMS_bio(out.get(), cms.get()) != 1) {
        ERR_clear_error();
        return "cannot make the CMS signature";
    }
    char* bytes = nullptr;
    // The pointer refers to memory owned by the BIO, which must stay alive until the file is
    // written.
    long length = BIO_get_mem_data(out.get(), &bytes);
    if (auto e = writeFileAtomically(directory / kSignatureFile,
                                     std::string_view(bytes, static_cast<std::size_t>(length))))
        return "cannot write the signature: " + e.message();
    return {};
}

}  // namespace pivora::platform
