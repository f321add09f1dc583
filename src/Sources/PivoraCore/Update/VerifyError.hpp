// Why a downloaded bundle was refused. Thrown by UpdateVerifier; its text form goes into problem
// details.
#pragma once

#include <exception>
#include <string>

namespace pivora {

class VerifyError : public std::exception {
  public:
    enum class Case {
        wrongIdentifier,
        notNewer,
        signatureInvalid,
        gatekeeperRejected,
        notABundle,
        unsignedRunningApp,
        unzipFailed,
    };

    // The bundle's identifier differs; `found` is empty when it has none.
    static VerifyError wrongIdentifier(std::string found) {
        return {Case::wrongIdentifier, std::move(found)};
    }
    // A version does not parse or the new one is not newer; carries the new bundle's version.
    static VerifyError notNewer(std::string version) {
        return {Case::notNewer, std::move(version)};
    }
    // "cannot open", "bad requirement" or "status " and the decimal status.
    static VerifyError signatureInvalid(std::string text) {
        return {Case::signatureInvalid, std::move(text)};
    }
    // "spctl unavailable" or "spctl status " and the decimal exit status.
    static VerifyError gatekeeperRejected(std::string text) {
        return {Case::gatekeeperRejected, std::move(text)};
    }
    static VerifyError notABundle() { return {Case::notABundle, {}, false}; }
    static VerifyError unsignedRunningApp() { return {Case::unsignedRunningApp, {}, false}; }
    static VerifyError unzipFailed() { return {Case::unzipFailed, {}, false}; }

    Case errorCase() const { return case_; }
    const std::string& text() const { return text_; }
    // The text form: the case name, and for a case with a text that text as a double-quoted
    // literal in parentheses, as in gatekeeperRejected("spctl unavailable").
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const VerifyError& other) const {
        return case_ == other.case_ && text_ == other.text_;
    }

  private:
    VerifyError(Case errorCase, std::string text, bool carriesText = true);

    Case case_;
    std::string text_;
    std::string description_;
};

}  // namespace pivora
