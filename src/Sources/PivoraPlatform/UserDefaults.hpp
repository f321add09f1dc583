// The user defaults of one domain: values of JSON shape (booleans, numbers, strings, dates,
// arrays, dictionaries), registered defaults beneath them, safe from any thread, and kept across
// runs in one JSON document that is rewritten atomically on every change.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pivora::platform {

class UserDefaults {
  public:
    using Value = nlohmann::json;

    // The application's domain, com.brivane.Pivora, in the user's preferences directory.
    static UserDefaults& standard();
    // ~/Library/Preferences/<domain>.json
    static std::filesystem::path fileForDomain(const std::string& domain);

    // Loads `file` when it exists. A file that is not a JSON object is moved aside to
    // "<file>.damaged" (see damagedFile()) and the domain starts empty.
    explicit UserDefaults(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }
    // Where a damaged file was moved at load, if one was.
    [[nodiscard]] std::optional<std::filesystem::path> damagedFile() const;

    // The stored value, else the registered default, else nothing.
    [[nodiscard]] std::optional<Value> object(const std::string& key) const;
    // Booleans as they are; numbers are true when non-zero; the strings "YES" and "true" (any
    // case) are true; anything else, or nothing, is false.
    bool boolean(const std::string& key) const;
    // Strings only; nothing for other types.
    [[nodiscard]] std::optional<std::string> string(const std::string& key) const;
    // Numbers (booleans as 0 or 1); 0 for anything else.
    double number(const std::string& key) const;
    // A date stored with setDate, as seconds since 1970.
    [[nodiscard]] std::optional<double> date(const std::string& key) const;

    // Each change is written to the file at once; a write error leaves the value in memory.
    void set(const std::string& key, Value value);
    void setDate(const std::string& key, double secondsSince1970);
    void remove(const std::string& key);
    // Defaults shown beneath stored values; not written to the file.
    void registerDefaults(const std::map<std::string, Value>& defaults);

  private:
    void writeLocked() const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Value values_ = Value::object();
    Value registered_ = Value::object();
    std::optional<std::filesystem::path> damaged_;
};

}  // namespace pivora::platform
