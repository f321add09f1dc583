/*
 * Feeds the parser literal helper answers and compares the resulting outcomes, without starting a
 * process. One table covers the shape of the answer, the precedence of its members and the version
 * comparison; the other covers the types of the offer's fields. Text that is not exactly one JSON
 * value with an object at the top fails as bad_output, while an odd type inside a valid object
 * only makes that member count as absent.
 */
#include <gtest/gtest.h>

#include <string>

#include "PivoraCore/Update/HelperClient.hpp"
#include "UpdateOutcomePrinting.hpp"

namespace pivora {
namespace {

using Outcome = UpdateOutcome;

// Fields not set here keep UpdateOffer's defaults, which is what the parser must leave for members
// the answer omits.
UpdateOffer offer(std::string version, std::string kind = "zip") {
    UpdateOffer o;
    o.version = std::move(version);
    o.kind = std::move(kind);
    return o;
}

// Has to agree member by member with the JSON text `full` in the test below.
UpdateOffer fullOffer() {
    return {"1.2.0", "Fixes", "zip", "Pivora-1.2.0.zip", 1234, "ab12", false};
}

const Outcome unparseable = Outcome::failed("bad_output", "unparseable helper output");

// `installed` comes last with a default, so a row names it only when the installed version
// matters, as with "dev" or "1.1.0".
struct Case {
    const char* name;
    std::string answer;
    Outcome expected;
    std::string installed = "1.0.0";
};

TEST(HelperClientParse, MapsEveryKindOfAnswer) {
    const std::string full =
        R"({"version":"1.2.0","notes":"Fixes","kind":"zip","file":"Pivora-1.2.0.zip",)"
        R"("size":1234,"sha256":"ab12","is_downgrade":false})";
    // For an accepted answer with a newer offer, a path gives downloaded, otherwise an offline
    // text gives offline, otherwise the offer is available. A path beside version 1.0.0, the one
    // installed, gives up to date, since it counts only with an offer that counts. "ok" must be
    // the boolean true; 1 and "true" are failures. Rows with a NUL build a std::string, because a
    // plain literal would be cut off at that byte.
    const Case cases[] = {
        {"not JSON", "garbage", unparseable},
        {"empty", "", unparseable},
        {"array", R"([{"ok":true}])", unparseable},
        {"string", R"("ok")", unparseable},
        {"trailing text", R"({"ok":true} {})", unparseable},
        {"trailing NUL", std::string(R"({"ok":true})") + '\0', unparseable},
        {"NUL and more after the answer",
         std::string(R"({"ok":true,"offline":"x"})") + '\0' + R"({"ok":false})", unparseable},
        {"NUL before the answer", std::string(1, '\0') + R"({"ok":true})", unparseable},
        {"bad UTF-8", "{\"ok\":false,\"message\":\"\xff\"}", unparseable},
        {"ok alone", R"({"ok":true})", Outcome::upToDate()},
        {"update null", R"({"ok":true,"update":null})", Outcome::upToDate()},
        {"update null, offline", R"({"ok":true,"update":null,"offline":"no route"})",
         Outcome::offline("no route")},
        {"update an array", R"({"ok":true,"update":["2.0.0"]})", Outcome::upToDate()},
        {"version not a string, offline", R"({"ok":true,"update":{"version":2},"offline":"down"})",
         Outcome::offline("down")},
        {"offline not a string", R"({"ok":true,"offline":7})", Outcome::upToDate()},
        {"failure alone", R"({"ok":false})", Outcome::failed("error", "")},
        {"failure passed through",
         R"({"ok":false,"error":"offline","message":"could not resolve host"})",
         Outcome::failed("offline", "could not resolve host")},
        {"failure with odd types", R"({"ok":false,"error":3,"message":["x"]})",
         Outcome::failed("error", "")},
        {"nothing published",
         R"({"ok":false,"error":"no_update","message":"no releases are published for stable"})",
         Outcome::upToDate()},
        {"nothing published, other case",
         R"({"ok":false,"error":"e","message":"No releases are published"})",
         Outcome::failed("e", "No releases are published")},
        {"ok as text", R"({"ok":"true","update":{"version":"2.0.0"}})",
         Outcome::failed("error", "")},
        {"ok as number", R"({"ok":1,"update":{"version":"2.0.0"}})", Outcome::failed("error", "")},
        {"ok missing", R"({"update":{"version":"2.0.0"}})", Outcome::failed("error", "")},
        {"newer offer", R"({"ok":true,"update":)" + full + "}", Outcome::available(fullOffer())},
        {"same version", R"({"ok":true,"update":{"version":"1.0.0"}})", Outcome::upToDate()},
        {"lower version", R"({"ok":true,"update":{"version":"0.9.9"}})", Outcome::upToDate()},
        {"downgrade", R"({"ok":true,"update":{"version":"2.0.0","is_downgrade":true}})",
         Outcome::upToDate()},
        {"downgrade flag not a boolean",
         R"({"ok":true,"update":{"version":"2.0.0","kind":"zip","is_downgrade":"true"}})",
         Outcome::available(offer("2.0.0"))},
        {"offered version unparseable", R"({"ok":true,"update":{"version":"2.0"}})",
         Outcome::upToDate()},
        {"installed version unparseable", R"({"ok":true,"update":{"version":"2.0.0"}})",
         Outcome::upToDate(), "dev"},
        {"pre-release of a higher version",
         R"({"ok":true,"update":{"version":"1.2.0-beta.1","kind":"zip"}})",
         Outcome::available(offer("1.2.0-beta.1")), "1.1.0"},
        {"downloaded", R"({"ok":true,"update":)" + full + R"(,"path":"/d/p.zip"})",
         Outcome::downloaded(fullOffer(), "/d/p.zip")},
        {"path wins over offline",
         R"({"ok":true,"update":)" + full + R"(,"path":"/d/p.zip","offline":"down"})",
         Outcome::downloaded(fullOffer(), "/d/p.zip")},
        {"offline beside a newer offer", R"({"ok":true,"update":)" + full + R"(,"offline":"down"})",
         Outcome::offline("down")},
        {"path not a string", R"({"ok":true,"update":)" + full + R"(,"path":1})",
         Outcome::available(fullOffer())},
        {"path beside an offer that does not count",
         R"({"ok":true,"update":{"version":"1.0.0"},"path":"/d/p.zip"})", Outcome::upToDate()},
    };
    for (const auto& c : cases) {
        // Names the failing row, since all rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HelperClient::parse(c.answer, c.installed), c.expected);
    }
}

// A member of the wrong type does not reject the offer: the field keeps its default and the update
// is still available.
TEST(HelperClientParse, ReadsOfferFieldsStrictlyByType) {
    struct Field {
        const char* members;
        UpdateOffer expected;
    };
    auto with = [](auto change) {
        // The kind is empty because the answer built below has none unless the row adds it.
        UpdateOffer o = offer("2.0.0", "");
        change(o);
        return o;
    };
    // A size counts when it is a whole number that fits int64: 12.0 gives 12, while 12.5 is
    // ignored. 9223372036854775807 is the largest accepted value; one more is ignored, not
    // clamped.
    const Field cases[] = {
        {R"("size":12.5)", with([](auto&) {})},
        {R"("size":12.0)", with([](auto& o) { o.size = 12; })},
        {R"("size":-5)", with([](auto& o) { o.size = -5; })},
        {R"("size":9223372036854775807)", with([](auto& o) { o.size = INT64_MAX; })},
        {R"("size":9223372036854775808)", with([](auto&) {})},
        {R"("size":1e30)", with([](auto&) {})},
        {R"("size":"12")", with([](auto&) {})},
        {R"("size":true)", with([](auto&) {})},
        {R"("notes":null)", with([](auto&) {})},
        {R"("notes":["a"],"kind":1,"file":{},"sha256":false)", with([](auto&) {})},
        {R"("notes":"line\nnext","kind":"ZIP")", with([](auto& o) {
             o.notes = "line\nnext";
             // The kind is passed on as written, without changing its case.
             o.kind = "ZIP";
         })},
        {R"("unknown":1,"file":"a.zip")", with([](auto& o) { o.file = "a.zip"; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        // The row's members are spliced in after the version, and the two closing braces end the
        // update and the answer. The offered 2.0.0 is above the installed 1.0.0, so every row
        // reaches the available outcome.
        std::string answer =
            std::string(R"({"ok":true,"update":{"version":"2.0.0",)") + c.members + "}}";
        EXPECT_EQ(HelperClient::parse(answer, "1.0.0"), Outcome::available(c.expected));
    }
}

}  // namespace
}  // namespace pivora
