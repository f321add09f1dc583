/*
 * Turns an UpdateError into its display text, and operating-system failures into UpdateError::Io.
 * display() picks the wording by the alternative held, and both io_error overloads build the text
 * that its Io case then prefixes.
 */
#include "update-library/UpdateError.hpp"

namespace brivane::update {

namespace {

// Joins several lambdas into one callable, so that std::visit picks by the alternative's type; an
// alternative with no matching lambda does not compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string UpdateError::display() const {
    // std::visit needs one return type from all the lambdas, hence the explicit std::string for
    // Expired, whose text is a bare literal.
    return std::visit(
        Overloaded{
            [](const Unreachable& e) { return "update server unreachable (" + e.text + ")"; },
            [](const Server& e) { return "update server error: " + e.text; },
            [](const Signature& e) { return "signature check failed: " + e.text; },
            [](const InvalidManifest& e) { return "invalid release manifest: " + e.text; },
            [](const Expired&) { return std::string("release manifest has expired"); },
            [](const Rollback& e) {
                // With seen = 7 and got = 5 the text ends in "(sequence 5 < 7)".
                return "release manifest is older than one already seen (sequence " +
                       std::to_string(e.got) + " < " + std::to_string(e.seen) + ")";
            },
            [](const HashMismatch& e) {
                return "package hash mismatch (expected " + e.expected + ", got " + e.got + ")";
            },
            [](const SizeMismatch& e) {
                return "package size mismatch (expected " + std::to_string(e.expected) + ", got " +
                       std::to_string(e.got) + ")";
            },
            [](const Io& e) { return "i/o error: " + e.text; },
        },
        value_);
}

UpdateError io_error(int error_number) {
    return UpdateError::Io{std::system_category().message(error_number) + " (os error " +
                           std::to_string(error_number) + ")"};
}

UpdateError io_error(const std::error_code& error) {
    // The standard library reports file-system failures with errno values in both categories.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return io_error(error.value());
    // A number from another category need not be an errno value, so only the category's own
    // message is used.
    return UpdateError::Io{error.message()};
}

}  // namespace brivane::update
