// Readable test failures for outcomes.
#pragma once

#include <ostream>

#include "PivoraCore/Update/UpdateOutcome.hpp"

namespace pivora {

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stay in the
// namespace of UpdateOffer to be used in failure messages.
inline void PrintTo(const UpdateOffer& o, std::ostream* out) {
    *out << "{version " << o.version << ", notes " << o.notes << ", kind " << o.kind << ", file "
         << o.file << ", size " << o.size << ", sha256 " << o.sha256 << ", isDowngrade "
         << o.isDowngrade << "}";
}

// std::visit needs a call for every alternative of the variant, so a new kind of outcome does not
// compile here until Printer has an overload for it.
inline void PrintTo(const UpdateOutcome& outcome, std::ostream* out) {
    struct Printer {
        // A local struct cannot use the function's own variables, so the stream travels as a
        // member.
        std::ostream* out;
        void operator()(const UpdateOutcome::Available& a) const {
            *out << "available ";
            PrintTo(a.offer, out);
        }
        void operator()(const UpdateOutcome::Downloaded& d) const {
            *out << "downloaded " << d.path << " ";
            PrintTo(d.offer, out);
        }
        void operator()(const UpdateOutcome::Offline& o) const {
            *out << "offline(" << o.message << ")";
        }
        void operator()(const UpdateOutcome::Failed& f) const {
            *out << "failed(" << f.code << ", " << f.message << ")";
        }
        void operator()(const UpdateOutcome::UpToDate&) const { *out << "upToDate"; }
    };
    std::visit(Printer{out}, outcome.value);
}

}  // namespace pivora
