// A downloaded bundle's Info.plist is read before anything about the bundle is trusted. Inputs
// go up to the reader's own size limit (the run asks libFuzzer for it unless told otherwise), so
// deep and shared-reference lists reach the bounds that keep libplist from them. A result is
// always a dictionary, and what libplist built from a list the bounds let through keeps them:
// no deeper than the depth limit, no more values than the value limit, and no more text than the
// payload limit allows (UTF-16 text counts two bytes a code unit there and becomes at most three
// bytes of UTF-8 for every two).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "PivoraPlatform/PropertyList.hpp"
#include "PivoraPlatform/common/PropertyListBounds.hpp"

namespace bounds = pivora::platform::PropertyListBounds;

namespace {

struct Reach {
    std::size_t values = 0;
    std::size_t text = 0;
    std::size_t depth = 0;
};

void walk(const nlohmann::json& value, std::size_t level, Reach& reach) {
    ++reach.values;
    reach.depth = std::max(reach.depth, level);
    if (value.is_string()) reach.text += value.get_ref<const std::string&>().size();
    if (value.is_object()) {
        for (const auto& [key, element] : value.items()) {
            ++reach.values;  // the key
            reach.text += key.size();
            walk(element, level + 1, reach);
        }
    } else if (value.is_array()) {
        for (const auto& element : value)
            walk(element, level + 1, reach);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::string_view((*argv)[i]).starts_with("-max_len=")) return 0;
    static char maxLen[] = "-max_len=1048576";
    static std::vector<char*> arguments(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + 1, maxLen);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto dictionary = pivora::platform::propertyListDictionary(bytes);
    if (!dictionary) return 0;
    if (!dictionary->is_object()) std::abort();
    Reach reach;
    walk(*dictionary, 0, reach);
    if (reach.depth > bounds::maxDepth || reach.values > bounds::maxValues ||
        reach.text > bounds::maxPayloadBytes / 2 * 3)
        std::abort();
    return 0;
}
