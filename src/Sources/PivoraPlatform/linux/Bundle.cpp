#include "PivoraPlatform/Bundle.hpp"

#include <plist/plist.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pivora::platform {

namespace {

nlohmann::json toJson(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value != 0;
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return value;
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return value;
        }
        case PLIST_STRING: {
            char* value = nullptr;
            plist_get_string_val(node, &value);
            nlohmann::json result = value ? std::string(value) : std::string();
            std::free(value);
            return result;
        }
        case PLIST_ARRAY: {
            auto result = nlohmann::json::array();
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                result.push_back(toJson(plist_array_get_item(node, i)));
            return result;
        }
        case PLIST_DICT: {
            auto result = nlohmann::json::object();
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!key) break;
                result[key] = toJson(value);
                std::free(key);
            }
            std::free(it);
            return result;
        }
        default:
            return nullptr;  // dates, data and keys are not needed by the product
    }
}

nlohmann::json readInfoPlist(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (!root) return nlohmann::json::object();
    auto info = plist_get_node_type(root) == PLIST_DICT ? toJson(root) : nlohmann::json::object();
    plist_free(root);
    return info;
}

std::filesystem::path runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

Bundle::Bundle(std::filesystem::path path)
    : path_(std::move(path)), info_(readInfoPlist(path_ / "Contents/Info.plist")) {}

const Bundle& Bundle::main() {
    static const Bundle* bundle = [] {
        auto executable = runningExecutable();
        auto macos = executable.parent_path();
        auto contents = macos.parent_path();
        if (macos.filename() == "MacOS" && contents.filename() == "Contents")
            return new Bundle(contents.parent_path());
        return new Bundle(macos);
    }();
    return *bundle;
}

std::optional<nlohmann::json> Bundle::infoValue(const std::string& key) const {
    auto found = info_.find(key);
    if (found == info_.end()) return std::nullopt;
    return *found;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    auto value = infoValue(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace pivora::platform
