// pv-updater's one error type: nine variants, each with a fixed display text.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

namespace brivane::update {

// A value holding one of the nested structs, each with just the data its text needs. A new kind
// has to be added to Variant and given a lambda in display(). There is no default constructor, so
// an error starts out as a chosen kind.
class UpdateError {
  public:
    struct Unreachable {
        std::string text;
        bool operator==(const Unreachable&) const = default;
    };
    struct Server {
        std::string text;
        bool operator==(const Server&) const = default;
    };
    struct Signature {
        std::string text;
        bool operator==(const Signature&) const = default;
    };
    struct InvalidManifest {
        std::string text;
        bool operator==(const InvalidManifest&) const = default;
    };
    struct Expired {
        bool operator==(const Expired&) const = default;
    };
    // seen is the higher sequence number already known, got the lower one that arrived after it.
    struct Rollback {
        std::uint64_t seen = 0;
        std::uint64_t got = 0;
        bool operator==(const Rollback&) const = default;
    };
    struct HashMismatch {
        std::string expected;
        std::string got;
        bool operator==(const HashMismatch&) const = default;
    };
    struct SizeMismatch {
        std::uint64_t expected = 0;
        std::uint64_t got = 0;
        bool operator==(const SizeMismatch&) const = default;
    };
    struct Io {
        std::string text;
        bool operator==(const Io&) const = default;
    };

    using Variant = std::variant<Unreachable, Server, Signature, InvalidManifest, Expired, Rollback,
                                 HashMismatch, SizeMismatch, Io>;

    // Implicit, so that a function can return UpdateError::Io{...} directly. The constraint keeps
    // types that Variant cannot be built from out of overload resolution.
    template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
    UpdateError(V&& value) : value_(std::forward<V>(value)) {}  // NOLINT: variants convert

    const Variant& value() const { return value_; }
    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value_);
    }
    // Null when another alternative is held; otherwise the pointer leads into this object and must
    // not outlive it.
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&value_);
    }

    // The text the user finally sees. Never fails.
    std::string display() const;

    bool operator==(const UpdateError&) const = default;

  private:
    Variant value_;
};

// A success value or an UpdateError; a failure is returned through tl::unexpected, as
// record_download does.
template <class T>
using Result = tl::expected<T, UpdateError>;

// An operating-system error number as UpdateError::Io: the system's message, then
// " (os error N)".
UpdateError io_error(int error_number);
UpdateError io_error(const std::error_code& error);

}  // namespace brivane::update
