// Property lists made byte by byte for the reader's tests: the binary format's objects and file,
// and the hostile shapes libplist would take without any bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pivora::test {

// Objects of the binary format, referring to others by their place in the file's object list
// with references of `refSize` bytes.
std::string binaryArray(const std::vector<std::size_t>& elements, int refSize = 1);
std::string binaryDictionary(const std::vector<std::pair<std::size_t, std::size_t>>& keyValues,
                             int refSize = 1);
std::string binaryText(std::string_view ascii);

// A binary list ("bplist00") of `objects` with the first one at its root: offset table and
// trailer as a writer makes them.
std::string binaryPropertyList(const std::vector<std::string>& objects, int refSize = 1);

// {"a": A(levels)} where A(n) is [A(n-1), A(n-1)], written once, and A(0) is "x": each level
// doubles what a reader that copies shared objects builds. 138 bytes for 22 levels.
std::string sharedArraysList(int levels);
// {"a": [[...[]...]]}, arrays `levels` deep below the root dictionary, as binary and XML lists.
std::string deepBinaryList(int levels);
std::string deepXmlList(int levels);

}  // namespace pivora::test
