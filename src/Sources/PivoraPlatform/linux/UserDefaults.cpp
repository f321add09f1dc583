/*
 * Keeps preferences in one JSON object per file, read at construction and rewritten whole after
 * each set or remove. Lookups try the stored values first and then the registered defaults, which
 * stay in memory and are not written out. The typed getters go through object(), which copies the
 * value under the mutex, so they convert it without holding the lock.
 */
#include "PivoraPlatform/UserDefaults.hpp"

#include <algorithm>
#include <cctype>

#include "PivoraBuildConfig.hpp"
#include "PivoraPlatform/FileSystem.hpp"
#include "PivoraPlatform/JsonDecoding.hpp"
#include "PivoraPlatform/User.hpp"

namespace pivora::platform {

namespace {

// Dates are kept as {"$date": seconds since 1970} so that they read back as dates.
constexpr const char* kDateTag = "$date";

}  // namespace

UserDefaults& UserDefaults::standard() {
    // Never destroyed, so code that runs during exit can still use it.
    static UserDefaults* defaults = new UserDefaults(fileForDomain(build::kBundleIdentifier));
    return *defaults;
}

std::filesystem::path UserDefaults::fileForDomain(const std::string& domain) {
    // The suffix is appended as text because a domain may contain dots: a.b gives a.b.json.
    return homeDirectory() / "Library/Preferences" / (domain + ".json");
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    const auto text = readFile(file_);
    if (!text) return;
    Value document = decodeJson(*text);
    if (document.is_object()) {
        values_ = std::move(document);
        return;
    }
    // Keep the damaged file for the user to look at rather than overwrite it at the next set.
    auto aside = file_;
    // Appends to the whole name, so a.json becomes a.json.damaged. damaged_ is set only if the
    // rename succeeded.
    aside += ".damaged";
    std::error_code error;
    std::filesystem::rename(file_, aside, error);
    if (!error) damaged_ = aside;
}

std::optional<std::filesystem::path> UserDefaults::damagedFile() const {
    std::lock_guard lock(mutex_);
    return damaged_;
}

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto found = values_.find(key); found != values_.end()) return *found;
    if (auto found = registered_.find(key); found != registered_.end()) return *found;
    return std::nullopt;
}

// Of strings, only "yes" and "true" count, in any letter case; the string "1" is false while the
// number 1 is true.
bool UserDefaults::boolean(const std::string& key) const {
    auto value = object(key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) {
        auto text = value->get<std::string>();
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text == "yes" || text == "true";
    }
    return false;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Strings are not parsed, so "3" gives 0. A missing key gives 0 as well and cannot be told from a
// stored 0.
double UserDefaults::number(const std::string& key) const {
    auto value = object(key);
    if (!value) return 0;
    if (value->is_number()) return value->get<double>();
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    return 0;
}

std::optional<double> UserDefaults::date(const std::string& key) const {
    auto value = object(key);
    // Only an object whose single member is the tag is a date; one with a second member is taken
    // for ordinary data.
    if (!value || !value->is_object() || value->size() != 1) return std::nullopt;
    auto tagged = value->find(kDateTag);
    if (tagged == value->end() || !tagged->is_number()) return std::nullopt;
    return tagged->get<double>();
}

void UserDefaults::set(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    writeLocked();
}

void UserDefaults::setDate(const std::string& key, double secondsSince1970) {
    set(key, Value{{kDateTag, secondsSince1970}});
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing a stored value uncovers the registered default, if there is one, for the next
    // lookup.
    values_.erase(key);
    writeLocked();
}

// Merges into the defaults already registered, replacing those with the same key. Stored values
// still win.
void UserDefaults::registerDefaults(const std::map<std::string, Value>& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults)
        registered_[key] = value;
}

// The caller must hold mutex_, which also keeps two writes from overlapping. The replace handler
// substitutes invalid UTF-8 in strings, where dump() would otherwise throw.
void UserDefaults::writeLocked() const {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    // A failed write keeps the value in memory for this run; the next change tries again.
    (void)writeFileAtomically(file_, values_.dump(2, ' ', false, Value::error_handler_t::replace));
}

}  // namespace pivora::platform
