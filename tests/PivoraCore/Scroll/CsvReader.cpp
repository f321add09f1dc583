/*
 * Splits CSV text into records of string fields in a single pass. A comma ends a field and a line
 * feed ends the record, so a blank line gives one empty field and empty text gives no records.
 */
#include "CsvReader.hpp"

#include <stdexcept>

namespace pivora::test {

std::vector<CsvRecord> readCsv(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) throw std::runtime_error("unterminated quoted field");
                if (text[i] != '"') {
                    field += text[i];
                } else if (i + 1 < text.size() && text[i + 1] == '"') {
                    // Two quotes inside a quoted field stand for one: "a""b" reads as a"b.
                    field += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\n')
                throw std::runtime_error("text after a closing quote");
            // The field isn't stored yet: the comma or line feed now at i does that in the next
            // round.
            continue;
        }
        if (text[i] == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (text[i] == '\n') {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
        } else {
            field += text[i];
        }
        ++i;
    }
    if (!field.empty() || !record.empty()) throw std::runtime_error("last record has no line feed");
    return records;
}

}  // namespace pivora::test
