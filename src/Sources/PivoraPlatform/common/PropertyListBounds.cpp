#include "PivoraPlatform/common/PropertyListBounds.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace pivora::platform::PropertyListBounds {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";

// What a value brings along, counting every reference below it.
struct Reach {
    std::uint64_t values = 0;
    std::uint64_t payload = 0;
    std::size_t height = 0;  // levels below the value
};

bool fits(const Reach& reach) {
    return reach.values <= maxValues && reach.payload <= maxPayloadBytes;
}

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A binary list walked from its root without recursion. Shared objects are summed once and
// their reach reused, so the walk stays linear in the file however often they are referenced.
class BinaryList {
  public:
    explicit BinaryList(std::string_view bytes) : bytes_(bytes) {}

    bool within() { return readTrailer() && walk(); }

  private:
    struct Object {
        Reach own;
        std::size_t refsAt = 0;
        std::size_t refCount = 0;
    };

    bool readTrailer() {
        constexpr std::size_t trailerSize = 32;
        if (bytes_.size() < kBinaryMagic.size() + trailerSize) return false;
        const std::size_t at = bytes_.size() - trailerSize;
        offsetSize_ = static_cast<unsigned char>(bytes_[at + 6]);
        refSize_ = static_cast<unsigned char>(bytes_[at + 7]);
        count_ = bigEndian(bytes_, at + 8, 8);
        root_ = bigEndian(bytes_, at + 16, 8);
        tableAt_ = bigEndian(bytes_, at + 24, 8);
        // Wider numbers than eight bytes are never written; libplist would read only part of
        // them.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        // A writer stores only objects it reaches, and each one reached is a value.
        if (count_ == 0 || count_ > maxValues || root_ >= count_) return false;
        if (tableAt_ < kBinaryMagic.size() || tableAt_ > at) return false;
        return count_ * offsetSize_ <= at - tableAt_;
    }

    // The object at `index` of the offset table; nothing when its offset, or its references,
    // leave the objects' area, or its length is written in a way no writer uses.
    std::optional<Object> object(std::uint64_t index) const {
        const auto offset = bigEndian(bytes_, tableAt_ + index * offsetSize_, offsetSize_);
        if (offset < kBinaryMagic.size() || offset >= tableAt_) return std::nullopt;
        std::size_t at = offset;
        const auto marker = static_cast<unsigned char>(bytes_[at++]);
        const unsigned type = marker >> 4;
        std::uint64_t length = marker & 0xF;
        const bool hasLength =
            type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xC || type == 0xD;
        if (hasLength && length == 0xF) {
            // The length follows as an integer object of 1, 2, 4 or 8 bytes.
            if (at >= tableAt_) return std::nullopt;
            const auto lengthMarker = static_cast<unsigned char>(bytes_[at++]);
            if (lengthMarker >> 4 != 0x1 || (lengthMarker & 0xF) > 3) return std::nullopt;
            const std::size_t width = std::size_t{1} << (lengthMarker & 0xF);
            if (width > tableAt_ - at) return std::nullopt;
            length = bigEndian(bytes_, at, width);
            at += width;
        }
        Object result;
        result.own.values = 1;
        switch (type) {
            case 0x4:  // data
            case 0x5:  // ASCII text
                result.own.payload = length;
                break;
            case 0x6:  // UTF-16 text, length in code units
                result.own.payload = length > maxPayloadBytes ? length : 2 * length;
                break;
            case 0xA:    // array
            case 0xC:    // set, which libplist reads as an array
            case 0xD: {  // dictionary: its keys' references, then its values'
                const std::uint64_t perEntry = type == 0xD ? 2 : 1;
                if (length > (tableAt_ - at) / refSize_ / perEntry) return std::nullopt;
                result.refsAt = at;
                result.refCount = length * perEntry;
                break;
            }
            default:
                break;
        }
        return result;
    }

    bool walk() {
        enum class State : std::uint8_t { unseen, open, done };
        std::vector<State> state(count_, State::unseen);
        std::vector<Reach> reach(count_);
        struct Frame {
            std::uint64_t index;
            Object object;
            std::size_t next;
            Reach total;
        };
        std::vector<Frame> path;  // the root at 0, so an object's level is its place here
        path.reserve(maxDepth + 1);
        auto enter = [&](std::uint64_t index) {
            auto found = object(index);
            if (!found || !fits(found->own)) return false;
            state[index] = State::open;
            path.push_back({index, *found, 0, found->own});
            return true;
        };
        // Any part of the list past a limit puts the whole list past it: refuse at once.
        auto add = [](Reach& parent, const Reach& child) {
            parent.values += child.values;
            parent.payload += child.payload;
            parent.height = std::max(parent.height, child.height + 1);
            return fits(parent);
        };

        if (!enter(root_)) return false;
        for (;;) {
            Frame& top = path.back();
            if (top.next == top.object.refCount) {
                state[top.index] = State::done;
                reach[top.index] = top.total;
                const Reach finished = top.total;
                path.pop_back();
                if (path.empty()) return true;
                if (!add(path.back().total, finished)) return false;
                continue;
            }
            const auto child =
                bigEndian(bytes_, top.object.refsAt + top.next++ * refSize_, refSize_);
            if (child >= count_) return false;
            const std::size_t level = path.size();
            switch (state[child]) {
                case State::open:  // a cycle: libplist would refuse it, and no limit could hold
                    return false;
                case State::done:
                    if (level + reach[child].height > maxDepth) return false;
                    if (!add(top.total, reach[child])) return false;
                    break;
                case State::unseen:
                    if (level > maxDepth || !enter(child)) return false;
                    break;
            }
        }
    }

    std::string_view bytes_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t root_ = 0;
    std::uint64_t tableAt_ = 0;
};

// Just past the markup whose body starts at `from` and ends with `close`, double-quoted values
// skipped as libplist skips them. Nothing when it is unterminated or holds one of `refused` ('<'
// always: no real list's markup holds one) or a quoted '>': without those, readers that skip
// quoted values and readers that do not agree on where it ends.
std::optional<std::size_t> markupEnd(std::string_view text, std::size_t from,
                                     std::string_view close, std::string_view refused) {
    bool quoted = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (refused.find(c) != std::string_view::npos) return std::nullopt;
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            if (c == '>') return std::nullopt;
        } else if (text.substr(i, close.size()) == close) {
            return i + close.size();
        }
    }
    return std::nullopt;
}

// Element nesting counted the way libplist's reader tokenizes: comments, CDATA sections,
// processing instructions and declarations hide no element, an empty element ("<x/>") opens no
// level, and a closing tag closes one. Whatever it might read otherwise is refused, so the count
// is never below libplist's.
bool xmlWithin(std::string_view text) {
    // The root sits inside the plist element and a leaf's text inside an element of its own.
    constexpr std::size_t maxLevels = maxDepth + 2;
    std::size_t level = 0;
    std::size_t elements = 0;
    for (auto at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
        const auto rest = text.substr(at);
        std::optional<std::size_t> end;
        if (rest.starts_with("<!--")) {
            const auto close = text.find("-->", at + 4);
            end = close == std::string_view::npos ? std::nullopt : std::optional(close + 3);
        } else if (rest.starts_with("<![CDATA[")) {
            const auto close = text.find("]]>", at + 9);
            end = close == std::string_view::npos ? std::nullopt : std::optional(close + 3);
        } else if (rest.starts_with("<?")) {
            end = markupEnd(text, at + 1, "?>", "<");  // "<?>" ends where it starts, for libplist
        } else if (rest.starts_with("<!")) {
            end = markupEnd(text, at + 2, ">", "<[]");  // no internal subset
        } else if (rest.starts_with("</")) {
            if (level == 0) return false;
            --level;
            end = markupEnd(text, at + 2, ">", "<\"");
        } else {
            end = markupEnd(text, at + 1, ">", "<");
            if (!end || ++elements > maxValues || level + 1 > maxLevels) return false;
            if (text[*end - 2] != '/') ++level;
        }
        if (!end) return false;
        at = *end;
    }
    return true;
}

}  // namespace

bool within(std::string_view bytes) {
    if (bytes.size() > maxBytes) return false;
    if (bytes.starts_with(kBinaryMagic)) return BinaryList(bytes).within();
    return xmlWithin(bytes);
}

}  // namespace pivora::platform::PropertyListBounds
