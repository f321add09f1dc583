/*
 * Builds property lists as raw bytes, in the binary format and as XML. The object functions each
 * return one encoded object, and binaryPropertyList joins them and adds the offset table and
 * trailer. Objects refer to each other by their index in that list, so the order in which a caller
 * adds them is part of the data. The reference size given to the objects must be the one given to
 * binaryPropertyList.
 */
#include "support/PropertyListFiles.hpp"

#include <cstdint>

namespace pivora::test {

namespace {

void appendBigEndian(std::string& out, std::uint64_t value, int width) {
    // Highest byte first: 0x0102 with width 2 gives 01 02. Bytes above `width` are dropped
    // silently, so the width must fit the value.
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift & 0xFF));
}

// A marker with its length: in the marker up to 14, else as a following integer object.
std::string withLength(unsigned type, std::size_t length) {
    std::string out;
    if (length < 15) {
        out.push_back(static_cast<char>(type << 4 | length));
    } else {
        out.push_back(static_cast<char>(type << 4 | 0xF));
        // The integer object stores its width as a power of two. A text of 300 bytes starts 5F 11
        // 01 2C: log is 1, so two bytes hold 0x012C.
        const int log = length < 0x100 ? 0 : length < 0x10000 ? 1 : length < 0x100000000 ? 2 : 3;
        out.push_back(static_cast<char>(0x10 | log));
        appendBigEndian(out, length, 1 << log);
    }
    return out;
}

int widthFor(std::uint64_t value) {
    return value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x100000000 ? 4 : 8;
}

}  // namespace

std::string binaryArray(const std::vector<std::size_t>& elements, int refSize) {
    auto out = withLength(0xA, elements.size());
    for (auto element : elements)
        appendBigEndian(out, element, refSize);
    return out;
}

std::string binaryDictionary(const std::vector<std::pair<std::size_t, std::size_t>>& keyValues,
                             int refSize) {
    auto out = withLength(0xD, keyValues.size());
    // All key references come before all value references: the pairs {1, 2} and {3, 4} are written
    // 1, 3, 2, 4.
    for (const auto& [key, value] : keyValues)
        appendBigEndian(out, key, refSize);
    for (const auto& [key, value] : keyValues)
        appendBigEndian(out, value, refSize);
    return out;
}

std::string binaryText(std::string_view ascii) {
    return withLength(0x5, ascii.size()) + std::string(ascii);
}

std::string binaryPropertyList(const std::vector<std::string>& objects, int refSize) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t tableAt = out.size();
    // The table starts after the last object, so a width that fits its position fits every offset
    // in it.
    const int offsetSize = widthFor(tableAt);
    for (auto offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    // The trailer is 32 bytes: 6 zeros, the two sizes, then three 8-byte numbers, namely the
    // object count, the root's index 0 and the table's position.
    out.append(6, '\0');
    out.push_back(static_cast<char>(offsetSize));
    out.push_back(static_cast<char>(refSize));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableAt, 8);
    return out;
}

std::string sharedArraysList(int levels) {
    // The root, its key, the arrays from the outermost in, and the shared text last.
    const int refSize = widthFor(static_cast<std::uint64_t>(levels) + 3);
    std::vector<std::string> objects{binaryDictionary({{1, 2}}, refSize), binaryText("a")};
    for (int level = levels; level > 0; --level) {
        // This array will get index size(), so size() + 1 is the object added next. The first
        // array has index 2 and refers to 3; the innermost refers to the text.
        const auto inner = objects.size() + 1;
        objects.push_back(binaryArray({inner, inner}, refSize));
    }
    objects.push_back(binaryText("x"));
    return binaryPropertyList(objects, refSize);
}

std::string deepBinaryList(int levels) {
    const int refSize = widthFor(static_cast<std::uint64_t>(levels) + 2);
    std::vector<std::string> objects{binaryDictionary({{1, 2}}, refSize), binaryText("a")};
    for (int level = 1; level < levels; ++level)
        objects.push_back(binaryArray({objects.size() + 1}, refSize));
    // The innermost array is empty and counts as a level, so the loop adds only levels - 1 arrays.
    objects.push_back(binaryArray({}, refSize));
    return binaryPropertyList(objects, refSize);
}

std::string deepXmlList(int levels) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
        "<dict><key>a</key>";
    // Each level takes 7 characters to open and 8 to close, hence 15; the 32 leave room for the
    // ending.
    out.reserve(out.size() + static_cast<std::size_t>(levels) * 15 + 32);
    for (int level = 0; level < levels; ++level)
        out += "<array>";
    for (int level = 0; level < levels; ++level)
        out += "</array>";
    return out + "</dict></plist>\n";
}

}  // namespace pivora::test
