#include "PivoraPlatform/PropertyList.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace pivora::platform {

namespace {

// Deeper nesting than any real property list has; refusing it keeps the conversion's recursion
// bounded whatever a downloaded file holds.
constexpr int kMaxDepth = 256;

struct TooDeep {};

nlohmann::json toJson(plist_t node, int depth) {
    if (depth > kMaxDepth) throw TooDeep{};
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
                result.push_back(toJson(plist_array_get_item(node, i), depth + 1));
            return result;
        }
        case PLIST_DICT: {
            auto result = nlohmann::json::object();
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!key) break;
                std::unique_ptr<char, decltype(&std::free)> owned(key, &std::free);
                result[key] = toJson(value, depth + 1);
            }
            return result;
        }
        default:
            return nullptr;  // dates, data and keys are not needed by the product
    }
}

}  // namespace

std::optional<nlohmann::json> propertyListDictionary(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    std::unique_ptr<void, decltype(&plist_free)> owned(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    try {
        return toJson(root, 0);
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> readPropertyListDictionary(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return propertyListDictionary(bytes.view());
}

}  // namespace pivora::platform
