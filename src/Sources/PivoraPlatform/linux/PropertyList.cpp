#include "PivoraPlatform/PropertyList.hpp"
#include "PivoraPlatform/FileSystem.hpp"
#include "PivoraPlatform/common/PropertyListBounds.hpp"

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace pivora::platform {

namespace {

// The depth the bounds allow, kept here for our own recursion too: an XML list whose root stands
// without its plist element passes the bounds one level deeper.
constexpr std::size_t kMaxDepth = PropertyListBounds::maxDepth;

struct TooDeep {};

nlohmann::json toJson(plist_t node, std::size_t depth) {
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
            uint64_t length = 0;
            const char* value = plist_get_string_ptr(node, &length);
            return value ? std::string(value, strnlen(value, length)) : std::string();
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

using PlistPtr = std::unique_ptr<void, decltype(&plist_free)>;

// libplist aborts the process when asked for a key or string whose text holds a NUL character,
// which a binary list's UTF-16 text can. Written as XML and read back, every text ends at its
// first NUL, as the XML writer cuts it there.
PlistPtr withoutEmbeddedNul(PlistPtr root) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) return PlistPtr(nullptr, &plist_free);
    plist_t again = nullptr;
    plist_from_xml(xml, length, &again);
    plist_to_xml_free(xml);
    return PlistPtr(again, &plist_free);
}

}  // namespace

std::optional<nlohmann::json> propertyListDictionary(std::string_view bytes) {
    static_assert(PropertyListBounds::maxBytes <= std::numeric_limits<uint32_t>::max());
    // libplist has no limits of its own: a list past them never reaches it.
    if (!PropertyListBounds::within(bytes)) return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    PlistPtr owned(parsed, &plist_free);
    constexpr std::string_view binaryMagic = "bplist00";
    if (owned && bytes.substr(0, binaryMagic.size()) == binaryMagic)
        owned = withoutEmbeddedNul(std::move(owned));
    plist_t root = owned.get();
    if (!root) return std::nullopt;
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    try {
        return toJson(root, 0);
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> readPropertyListDictionary(const std::filesystem::path& path) {
    // Nothing past the size limit is read: a larger file is refused as it is read.
    std::error_code error;
    const auto bytes = readFile(path, error, PropertyListBounds::maxBytes);
    if (!bytes) return std::nullopt;
    return propertyListDictionary(*bytes);
}

}  // namespace pivora::platform
