/*
 * Finds a flag's value by position alone, so a flag that follows directly is itself taken as the
 * value.
 */
#include "main/CommandLine.hpp"

#include <algorithm>

namespace brivane::update {

std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
    const auto found = std::find(args.begin(), args.end(), flag);
    if (found == args.end() || found + 1 == args.end()) return std::nullopt;
    return *(found + 1);
}

}  // namespace brivane::update
