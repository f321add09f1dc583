#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "PivoraPlatform/PropertyList.hpp"
#include "PivoraPlatform/common/PropertyListBounds.hpp"
#include "support/PropertyListFiles.hpp"

namespace pivora::platform {
namespace {

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// 300 arrays nested in a dictionary, each opened by `open` and followed by `hiddenClose`, and
// each closed and followed by `hiddenOpen`: a reader that took the hidden tags for real ones would
// see a list one level deep, and never close more than it opened.
std::string nested(const std::string& open, const std::string& hiddenClose = "",
                   const std::string& hiddenOpen = "") {
    return "<plist><dict><key>a</key>" + repeated(open + hiddenClose, 300) +
           repeated("</array>" + hiddenOpen, 300) + "</dict></plist>";
}

// 300 arrays opened by `open` and never closed, as a list cut short: libplist still descends.
std::string unclosed(const std::string& open) {
    return "<plist><dict><key>a</key>" + repeated(open, 300);
}

// 300 of `element` side by side, in one array.
std::string sideBySide(const std::string& element) {
    return "<plist><dict><key>a</key><array>" + repeated(element, 300) + "</array></dict></plist>";
}

TEST(PropertyListBounds, XmlMarkupHidesNoClosingTagAndOpensNoLevelOfItsOwn) {
    const std::pair<const char*, std::string> tooDeep[] = {
        {"tags in comments", nested("<array>", "<!-- </array> -->", "<!-- <array> -->")},
        {"tags in CDATA",
         nested("<array>", "<string><![CDATA[</string></array><string>]]></string>",
                "<string><![CDATA[<array>]]></string>")},
        {"tags in instructions", nested("<array>", "<?pi </array>?>", "<?pi <array>?>")},
        {"tags in quoted values", nested("<array a=\"</array>\">", "", "<true a=\"<array>\"/>")},
        {"an instruction ending inside quotes",
         nested("<array>", "<?pi \"?> </array>\" ?>", "<?pi \"?> <array>\" ?>")},
        {"tags in an internal subset",
         nested("<array>", "<!DOCTYPE x [ <!ENTITY a \"b\"> </array> ]>",
                "<!DOCTYPE x [ <!ENTITY a \"b\"> <array> ]>")},
        {"a slash inside a quoted value", unclosed("<array a=\"/\">")},
        {"a slash before a space", unclosed("<array/ >")},
        {"an empty tag inside a quoted value", unclosed("<array a=\"/>\" >")},
        {"a comment never ended", "<plist><dict><key>a</key><array><!-- "},
        {"a tag never ended", "<plist><dict><key>a</key><array a=\"b"},
        {"a closing tag with nothing open", "</array><array>"},
    };
    for (const auto& [name, text] : tooDeep) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PropertyListBounds::within(text));
    }
    const std::pair<const char*, std::string> flat[] = {
        {"empty elements", sideBySide("<true/>")},
        {"empty arrays with values", sideBySide("<array a=\"b\" />")},
        {"opening tags in comments", sideBySide("<!-- <array> -->")},
        {"opening tags in CDATA", sideBySide("<string><![CDATA[<array>]]></string>")},
        {"quoted values and markup in text", sideBySide("<string a=\"b\">x &gt; y ></string>")},
        {"the prolog written by real tools",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
         "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" +
             sideBySide("<!-- a comment --><array/>")},
    };
    for (const auto& [name, text] : flat) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(PropertyListBounds::within(text));
        EXPECT_TRUE(propertyListDictionary(text));
    }
}

// `bytes` with the big-endian `value` of `width` bytes written `fromEnd` bytes before its end.
std::string patched(std::string bytes, std::size_t fromEnd, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        bytes[bytes.size() - fromEnd + static_cast<std::size_t>(i)] = static_cast<char>(value);
    return bytes;
}

TEST(PropertyListBounds, AnyBinaryStructureIsWalkedWithoutReadingOutsideIt) {
    using namespace test;
    using namespace std::string_literals;
    // {"a": []}: dictionary, key, array, then the offsets 08 0b 0d and the trailer.
    const auto good =
        binaryPropertyList({binaryDictionary({{1, 2}}), binaryText("a"), binaryArray({})});
    ASSERT_TRUE(PropertyListBounds::within(good));
    const std::uint64_t huge = ~std::uint64_t{0};
    // A dictionary whose value is an array holding `contents`, then `extra` objects.
    auto holding = [](const std::string& contents, std::vector<std::string> extra = {}) {
        std::vector<std::string> objects{binaryDictionary({{1, 2}}), binaryText("a"), contents};
        objects.insert(objects.end(), extra.begin(), extra.end());
        return binaryPropertyList(objects);
    };
    // {"a": [C, P]} with references of two bytes: C is 200 levels deep, within the bounds at level
    // 2, and P reaches the same C again 100 levels down.
    std::vector<std::string> sharedDeep{binaryDictionary({{1, 2}}, 2), binaryText("a"),
                                        binaryArray({3, 203}, 2)};
    auto chain = [&](std::size_t length, std::size_t end) {
        for (std::size_t i = 1; i <= length; ++i)
            sharedDeep.push_back(binaryArray({i < length ? sharedDeep.size() + 1 : end}, 2));
    };
    chain(200, 303);
    chain(100, 3);
    sharedDeep.push_back(binaryArray({}, 2));
    const std::pair<const char*, std::string> broken[] = {
        {"too short for a trailer", std::string("bplist00") + std::string(31, '\0')},
        {"offsets of no bytes", patched(good, 26, 0, 1)},
        {"offsets of nine bytes", patched(good, 26, 9, 1)},
        {"references of no bytes", patched(good, 25, 0, 1)},
        {"references of nine bytes", patched(good, 25, 9, 1)},
        {"no objects", patched(good, 24, 0, 8)},
        {"more objects than the table holds", patched(good, 24, 4, 8)},
        {"more objects than any list reaches", patched(good, 24, huge, 8)},
        {"a root past the objects", patched(good, 16, 3, 8)},
        {"the table inside the header", patched(good, 8, 7, 8)},
        {"the table inside the trailer", patched(good, 8, good.size() - 32 + 1, 8)},
        {"the table past the end", patched(good, 8, huge, 8)},
        {"an offset into the header", patched(good, 35, 7, 1)},
        {"an offset into the table", patched(good, 33, 0x10, 1)},
        {"a reference past the objects", holding(binaryArray({3}))},
        {"more elements than bytes left", holding(binaryArray({2}).replace(0, 1, "\xa3"))},
        {"a length past any file", holding("\xaf\x13"s + std::string(8, '\xff'))},
        {"entries whose references overflow", holding("\xdf\x13\x80"s + std::string(7, '\0'))},
        {"a length that is not an integer", holding("\xaf\x51\x01"s)},
        {"a length of sixteen bytes", holding("\xaf\x14"s + std::string(16, '\0'))},
        {"a length cut short", holding("\xaf\x13\x00"s)},
        {"an array holding itself", holding(binaryArray({2}))},
        {"two arrays holding each other", holding(binaryArray({3}), {binaryArray({2})})},
        {"a shared array reached deeper than first seen", binaryPropertyList(sharedDeep, 2)},
        {"text longer than any list reaches", holding("\x5f\x13\x00\x10"s + std::string(5, '\0'))},
        {"UTF-16 text longer than any list reaches", holding("\x6f\x12\x00\x20\x00\x01"s)},
    };
    for (const auto& [name, bytes] : broken) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PropertyListBounds::within(bytes));
        EXPECT_FALSE(propertyListDictionary(bytes));
    }
}

}  // namespace
}  // namespace pivora::platform
