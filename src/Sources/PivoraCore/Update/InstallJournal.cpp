/*
 * Turns an install journal into JSON text and back, using the same five string keys in both
 * directions. Decoding is all or nothing: one missing or non-string field refuses the whole
 * record.
 */
#include "PivoraCore/Update/InstallJournal.hpp"

#include <nlohmann/json.hpp>

#include "PivoraPlatform/JsonDecoding.hpp"

namespace pivora {

std::string InstallJournal::encode() const {
    // The ordered type keeps the keys as inserted; plain json would sort them by name.
    nlohmann::ordered_json object;
    object["from"] = from;
    object["to"] = to;
    object["target"] = target;
    object["backup"] = backup;
    object["state"] = state;
    // Strict: a path that is not UTF-8 throws rather than being written altered.
    return object.dump();
}

std::optional<InstallJournal> InstallJournal::decode(std::string_view bytes) {
    auto object = platform::decodeJson(bytes);
    if (!object.is_object()) return std::nullopt;
    InstallJournal journal;
    // The pointers lead into the local `journal`, so a failure partway through discards the
    // half-filled record with it.
    std::pair<const char*, std::string*> fields[] = {{"from", &journal.from},
                                                     {"to", &journal.to},
                                                     {"target", &journal.target},
                                                     {"backup", &journal.backup},
                                                     {"state", &journal.state}};
    for (auto [key, field] : fields) {
        auto value = object.find(key);
        if (value == object.end() || !value->is_string()) return std::nullopt;
        *field = value->get<std::string>();
    }
    return journal;
}

}  // namespace pivora
