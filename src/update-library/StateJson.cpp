// "state.json": the strict reader's record definitions and the hand-written layout.
#include "update-library/JsonReader.hpp"
#include "update-library/State.hpp"

namespace brivane::update {

namespace {

using json::JsonReader;
using json::Record;

// The second value of an entry tells whether the member must be present, and the lambda reads it
// into its field. The names must match the keys StateWriter writes, so a new field means a change
// in the struct, in this table with its count, and in the writer.
const Record<Downloaded, 5> kDownloaded{
    "Downloaded",
    {{
        {"version", true, [](JsonReader& r, Downloaded& d) { return r.read(d.version); }},
        {"file", true, [](JsonReader& r, Downloaded& d) { return r.read(d.file); }},
        {"sha256", true, [](JsonReader& r, Downloaded& d) { return r.read(d.sha256); }},
        {"size", true, [](JsonReader& r, Downloaded& d) { return r.read(d.size); }},
        {"path", true, [](JsonReader& r, Downloaded& d) { return r.read(d.path); }},
    }},
};

// backup_dir alone may be absent, matching its std::optional field; version and at are required
// once the record is there at all.
const Record<Previous, 3> kPrevious{
    "Previous",
    {{
        {"version", true, [](JsonReader& r, Previous& p) { return r.read(p.version); }},
        {"backup_dir", false, [](JsonReader& r, Previous& p) { return r.read(p.backup_dir); }},
        {"at", true, [](JsonReader& r, Previous& p) { return r.read(p.at); }},
    }},
};

const Record<PendingInstall, 3> kPendingInstall{
    "PendingInstall",
    {{
        {"from", true, [](JsonReader& r, PendingInstall& p) { return r.read(p.from); }},
        {"to", true, [](JsonReader& r, PendingInstall& p) { return r.read(p.to); }},
        {"at", true, [](JsonReader& r, PendingInstall& p) { return r.read(p.at); }},
    }},
};

// Only notes_url and reason may be absent. A further member marked true would refuse stored offers
// that were written before it existed.
const Record<UpdateInfo, 11> kUpdateInfo{
    "UpdateInfo",
    {{
        {"version", true, [](JsonReader& r, UpdateInfo& u) { return r.read(u.version); }},
        {"notes", true, [](JsonReader& r, UpdateInfo& u) { return r.read(u.notes); }},
        {"notes_url", false, [](JsonReader& r, UpdateInfo& u) { return r.read(u.notes_url); }},
        {"published", true, [](JsonReader& r, UpdateInfo& u) { return r.read(u.published); }},
        {"kind", true, [](JsonReader& r, UpdateInfo& u) { return r.read(u.kind); }},
        {"file", true, [](JsonReader& r, UpdateInfo& u) { return r.read(u.file); }},
        {"size", true, [](JsonReader& r, UpdateInfo& u) { return r.read(u.size); }},
        {"sha256", true, [](JsonReader& r, UpdateInfo& u) { return r.read(u.sha256); }},
        {"url", true, [](JsonReader& r, UpdateInfo& u) { return r.read(u.url); }},
        {"is_downgrade", true, [](JsonReader& r, UpdateInfo& u) { return r.read(u.is_downgrade); }},
        {"reason", false, [](JsonReader& r, UpdateInfo& u) { return r.read(u.reason); }},
    }},
};

// Every member may be absent, and an array may stop early: the rest take their defaults.
const Record<State, 10> kState{
    "State",
    {{
        {"last_check", false, [](JsonReader& r, State& s) { return r.read(s.last_check); }},
        {"last_ok", false, [](JsonReader& r, State& s) { return r.read(s.last_ok); }},
        {"etag", false, [](JsonReader& r, State& s) { return r.read(s.etag); }},
        {"last_seq", false, [](JsonReader& r, State& s) { return r.read(s.last_seq); }},
        {"bucket", false, [](JsonReader& r, State& s) { return r.read(s.bucket); }},
        {"downloaded", false,
         [](JsonReader& r, State& s) { return r.read_record(kDownloaded, s.downloaded); }},
        {"previous", false,
         [](JsonReader& r, State& s) { return r.read_record(kPrevious, s.previous); }},
        {"pending_install", false,
         [](JsonReader& r, State& s) { return r.read_record(kPendingInstall, s.pending_install); }},
        {"last_error", false, [](JsonReader& r, State& s) { return r.read(s.last_error); }},
        {"available", false,
         [](JsonReader& r, State& s) { return r.read_record(kUpdateInfo, s.available); }},
    }},
    0,
};

// Two-space indents, "key": value, nested closing braces at their member's indentation.
class StateWriter {
  public:
    // Sets first_ again so that the object's first key gets no comma, even when an outer object is
    // half written. Each begin() needs its end().
    void begin() {
        text_ += '{';
        ++depth_;
        first_ = true;
    }
    void end() {
        // The depth drops before the indent, so the brace lines up with the key that opened the
        // object: the members of downloaded sit at four blanks, its closing brace at two.
        --depth_;
        text_ += '\n';
        indent();
        text_ += '}';
        // The object just closed was a member of the outer one, so the outer object's next key
        // must start with a comma.
        first_ = false;
    }
    // Returns the writer so that a value() call can follow at once; a key left without its value
    // would be broken JSON. first_ is cleared before the value is written, since a nested begin()
    // sets it again.
    StateWriter& key(std::string_view name) {
        text_ += first_ ? "\n" : ",\n";
        first_ = false;
        indent();
        string(name);
        text_ += ": ";
        return *this;
    }
    void value(std::uint64_t number) { text_ += std::to_string(number); }
    void value(bool flag) { text_ += flag ? "true" : "false"; }
    void value(std::string_view text) { string(text); }
    template <class T>
    void value(const std::optional<T>& optional) {
        // An empty optional still keeps its key, with null as the value, so a rendered state has
        // the same ten top-level keys whatever is set.
        if (optional)
            value(*optional);
        else
            text_ += "null";
    }
    // Needed for bucket: a std::uint8_t converts equally well to std::uint64_t and to bool, so
    // without this overload the call would be ambiguous.
    void value(std::uint8_t number) { value(static_cast<std::uint64_t>(number)); }
    void value(const std::string& text) { string(text); }
    void value(const Downloaded& d) {
        begin();
        key("version").value(d.version);
        key("file").value(d.file);
        key("sha256").value(d.sha256);
        key("size").value(d.size);
        key("path").value(d.path);
        end();
    }
    void value(const Previous& p) {
        begin();
        key("version").value(p.version);
        key("backup_dir").value(p.backup_dir);
        key("at").value(p.at);
        end();
    }
    void value(const PendingInstall& p) {
        begin();
        key("from").value(p.from);
        key("to").value(p.to);
        key("at").value(p.at);
        end();
    }
    void value(const UpdateInfo& u) {
        begin();
        key("version").value(u.version);
        key("notes").value(u.notes);
        key("notes_url").value(u.notes_url);
        key("published").value(u.published);
        key("kind").value(u.kind);
        key("file").value(u.file);
        key("size").value(u.size);
        key("sha256").value(u.sha256);
        key("url").value(u.url);
        key("is_downgrade").value(u.is_downgrade);
        key("reason").value(u.reason);
        end();
    }

    // Moves the text out, so the writer is spent afterwards.
    std::string take() { return std::move(text_); }

  private:
    void indent() { text_.append(2 * depth_, ' '); }
    // Keys and text values both pass through here. Bytes from 0x80 up are copied as they are, so
    // UTF-8 stays as it was, and nothing here checks that it is well formed.
    void string(std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        text_ += '"';
        for (char c : text) {
            switch (c) {
                case '"':
                    text_ += "\\\"";
                    break;
                case '\\':
                    text_ += "\\\\";
                    break;
                case '\b':
                    text_ += "\\b";
                    break;
                case '\t':
                    text_ += "\\t";
                    break;
                case '\n':
                    text_ += "\\n";
                    break;
                case '\f':
                    text_ += "\\f";
                    break;
                case '\r':
                    text_ += "\\r";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        text_ += "\\u00";
                        text_ += kHex[(c >> 4) & 0x0f];
                        text_ += kHex[c & 0x0f];
                    } else {
                        text_ += c;
                    }
            }
        }
        text_ += '"';
    }

    std::string text_;
    // The number of objects open now; begin() and end() keep it in step, and indent() turns it
    // into two blanks a level.
    std::size_t depth_ = 0;
    // True until the innermost open object has had its first key.
    bool first_ = true;
};

}  // namespace

std::optional<State> parse_state(std::string_view bytes) {
    // A failure of decode is reduced to nothing here, so load_state learns that the bytes did not
    // parse but not why.
    auto state = json::decode(bytes, kState);
    if (!state) return std::nullopt;
    return std::move(*state);
}

std::string render_state(const State& state) {
    StateWriter writer;
    // The keys follow the order of kState. The text ends with the closing brace, without a line
    // feed.
    writer.begin();
    writer.key("last_check").value(state.last_check);
    writer.key("last_ok").value(state.last_ok);
    writer.key("etag").value(state.etag);
    writer.key("last_seq").value(state.last_seq);
    writer.key("bucket").value(state.bucket);
    writer.key("downloaded").value(state.downloaded);
    writer.key("previous").value(state.previous);
    writer.key("pending_install").value(state.pending_install);
    writer.key("last_error").value(state.last_error);
    writer.key("available").value(state.available);
    writer.end();
    return writer.take();
}

}  // namespace brivane::update
