/*
 * Turns the saved queue and its rate-limit counters into JSON text and back, and builds the
 * fingerprints that identify equal problems. Encoding walks the store member by member into one
 * document, and decoding checks the outer shape first, then fills a fresh store entry by entry.
 * Decoding is all or nothing, so a caller never receives a partly filled store.
 */
#include "PivoraCore/Diagnostics/DiagStore.hpp"

#include "PivoraPlatform/JsonDecoding.hpp"
#include "PivoraPlatform/JsonFields.hpp"

namespace pivora {

namespace {

// Checks the report and the three numbers together before building the entry, so a missing or
// mistyped member gives nothing instead of an entry with default values.
std::optional<DiagEntry> decodeEntry(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto report = object.find("report");
    if (report == object.end()) return std::nullopt;
    auto decoded = DiagReport::fromJson(*report);
    auto enqueued = platform::json_fields::number(object, "enqueued");
    auto attempts = platform::json_fields::integer(object, "attempts");
    auto nextTry = platform::json_fields::number(object, "nextTry");
    if (!decoded || !enqueued || !attempts || !nextTry) return std::nullopt;
    return DiagEntry{std::move(*decoded), *enqueued, *attempts, *nextTry};
}

}  // namespace

std::string diagFingerprint(DiagCode code, std::string_view detail) {
    std::string fingerprint(rawValue(code));
    fingerprint += '|';
    fingerprint += detail;
    return fingerprint;
}

std::string diagFingerprint(const DiagReport& report) {
    return diagFingerprint(report.code, report.detail);
}

std::optional<std::string> encodeDiagStore(const DiagStore& store) {
    auto entries = nlohmann::json::array();
    for (const auto& entry : store.entries) {
        entries.push_back({{"report", entry.report.toJson()},
                           {"enqueued", entry.enqueued},
                           {"attempts", entry.attempts},
                           {"nextTry", entry.nextTry}});
    }
    auto lastSent = nlohmann::json::object();
    // Fingerprints become member names here, and decodeDiagStore reads them back as map keys.
    for (const auto& [fingerprint, time] : store.lastSent)
        lastSent[fingerprint] = time;
    const nlohmann::json document{{"entries", std::move(entries)},
                                  {"lastSent", std::move(lastSent)},
                                  {"dayStart", store.dayStart},
                                  {"sentToday", store.sentToday}};
    // dump() throws when a string is not valid UTF-8; catching it here turns that into an empty
    // result.
    try {
        return document.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<DiagStore> decodeDiagStore(std::string_view bytes) {
    const auto document = platform::decodeJson(bytes);
    if (!document.is_object()) return std::nullopt;
    auto entries = document.find("entries");
    auto lastSent = document.find("lastSent");
    auto dayStart = platform::json_fields::number(document, "dayStart");
    auto sentToday = platform::json_fields::integer(document, "sentToday");
    if (entries == document.end() || !entries->is_array() || lastSent == document.end() ||
        !lastSent->is_object() || !dayStart || !sentToday)
        return std::nullopt;

    DiagStore store;
    store.dayStart = *dayStart;
    store.sentToday = *sentToday;
    for (const auto& element : *entries) {
        auto entry = decodeEntry(element);
        // One bad entry rejects the whole document, so the caller can treat the file as damaged as
        // a whole.
        if (!entry) return std::nullopt;
        store.entries.push_back(std::move(*entry));
    }
    for (const auto& [fingerprint, time] : lastSent->items()) {
        // Integers pass too and are converted: 1700 is read as 1700.0.
        if (!time.is_number()) return std::nullopt;
        store.lastSent[fingerprint] = time.get<double>();
    }
    return store;
}

}  // namespace pivora
