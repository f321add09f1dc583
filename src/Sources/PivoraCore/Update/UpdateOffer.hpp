// An update offered by pv-updater, as its answer's "update" object describes it.
#pragma once

#include <cstdint>
#include <string>

namespace pivora {

struct UpdateOffer {
    std::string version;
    std::string notes;
    std::string kind;
    std::string file;
    std::int64_t size = 0;
    std::string sha256;
    bool isDowngrade = false;

    bool operator==(const UpdateOffer&) const = default;
};

}  // namespace pivora
