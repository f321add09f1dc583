// The configuration record of one pv-updater run, built once by the entry point and read by
// everything else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update-library/HttpsClient.hpp"

namespace brivane::update {

struct Updater {
    std::string app_id;
    std::string current_version;
    std::string channel;
    std::string base_url;  // without trailing "/"
    std::vector<std::string> trusted_keys;
    std::filesystem::path state_dir;
    std::string os;
    std::string arch;
    std::optional<std::string> check_query;
    HttpsClient client;
};

}  // namespace brivane::update
