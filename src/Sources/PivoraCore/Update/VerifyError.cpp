/*
 * Builds an error's text form once, in the constructor, so that what() can return a pointer
 * without allocating or throwing.
 */
#include "PivoraCore/Update/VerifyError.hpp"

#include "PivoraCore/Support/QuotedLiteral.hpp"

namespace pivora {

namespace {

const char* caseName(VerifyError::Case errorCase) {
    switch (errorCase) {
        case VerifyError::Case::wrongIdentifier:
            return "wrongIdentifier";
        case VerifyError::Case::notNewer:
            return "notNewer";
        case VerifyError::Case::signatureInvalid:
            return "signatureInvalid";
        case VerifyError::Case::gatekeeperRejected:
            return "gatekeeperRejected";
        case VerifyError::Case::notABundle:
            return "notABundle";
        case VerifyError::Case::unsignedRunningApp:
            return "unsignedRunningApp";
        case VerifyError::Case::unzipFailed:
            return "unzipFailed";
    }
    // Reached only by a value outside the enumeration, since each case returns above.
    return "unknown";
}

}  // namespace

VerifyError::VerifyError(Case errorCase, std::string text, bool carriesText)
    : case_(errorCase), text_(std::move(text)), description_(caseName(errorCase)) {
    // The flag decides, not emptiness: an absent identifier still gives wrongIdentifier(""), while
    // notABundle has no parentheses. `text` has been moved from, so text_ is read.
    if (carriesText) description_ += "(" + quotedLiteral(text_) + ")";
}

}  // namespace pivora
