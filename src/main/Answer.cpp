/*
 * Turns the outcome of a run into a line of text and writes it out. The four builders hand their
 * object to line(), which serialises it and ends it, so success and failure share one format.
 * Nothing is written until print_answer gets the finished line; exit_with_error joins building,
 * printing and ending the process.
 */
#include "main/Answer.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "update-library/Text.hpp"

namespace brivane::update {

namespace {

// nlohmann::json keeps object keys in a std::map, so they come out in ascending byte order.
using nlohmann::json;

// An absent text becomes an explicit null, so the key is present either way.
json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// The nine keys of the offer; "published" and "url" stay out of the answer.
json update_json(const UpdateInfo& info) {
    return {
        {"file", info.file},
        {"is_downgrade", info.is_downgrade},
        {"kind", info.kind},
        {"notes", info.notes},
        {"notes_url", text_or_null(info.notes_url)},
        {"reason", text_or_null(info.reason)},
        {"sha256", info.sha256},
        {"size", info.size},
        {"version", info.version},
    };
}

std::string line(const json& answer) {
    // The replace handler matters: the default one throws on a bad UTF-8 sequence, and the run
    // would end without an answer.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string check_answer(const CheckResult& result) {
    return line({
        {"checked_at", result.checked_at},
        {"from_cache", result.from_cache},
        {"installed_withdrawn", text_or_null(result.installed_withdrawn)},
        {"offline", text_or_null(result.offline)},
        {"ok", true},
        {"update", result.update ? update_json(*result.update) : json(nullptr)},
    });
}

std::string nothing_to_download_answer() {
    // A braced list whose elements are all pairs starting with a string becomes an object, not an
    // array.
    return line({{"ok", true}, {"update", nullptr}});
}

std::string download_answer(const std::filesystem::path& path, const UpdateInfo& offer) {
    return line({
        {"ok", true},
        {"path", to_utf8_lossy(path.native())},
        {"update", update_json(offer)},
    });
}

std::string failure_answer(std::string_view code, std::string_view message) {
    return line({{"error", code}, {"message", message}, {"ok", false}});
}

void print_answer(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void exit_with_error(std::string_view code, std::string_view message) {
    print_answer(failure_answer(code, message));
    // std::exit does not unwind the stack, so destructors of the callers' locals do not run.
    std::exit(2);
}

}  // namespace brivane::update
