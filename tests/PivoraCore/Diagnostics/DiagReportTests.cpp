/*
 * These tests pin down the report format on the wire: the code strings, the JSON members and the
 * hour text. A sample report is encoded, parsed and read back, then altered one member at a time
 * to show what the reader refuses. Reading is strict about missing members and wrong types but
 * lenient about extra ones.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "PivoraCore/Diagnostics/DiagCode.hpp"
#include "PivoraCore/Diagnostics/DiagReport.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "SampleReport.hpp"

namespace pivora {
namespace {

using nlohmann::json;

using test::sampleReport;

// Ties three things together: a code's place in kAllDiagCodes, its enum value and its wire string.
// Inserting or reordering a code therefore means changing this list at the same place.
TEST(DiagCode, WireStringsInDeclarationOrder) {
    const char* wire[] = {
        "permission_missing",
        "event_tap_create_failed",
        "event_tap_disabled",
        "hid_open_failed",
        "device_detection_error",
        "update_check_failed",
        "update_download_failed",
        "update_signature_invalid",
        "update_install_failed",
        "update_rolled_back",
        "crash",
        "unclean_exit",
    };
    // Must stop the test on a mismatch, since the loop uses one index for both arrays.
    ASSERT_EQ(kAllDiagCodes.size(), std::size(wire));
    for (std::size_t i = 0; i < kAllDiagCodes.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(kAllDiagCodes[i]), i);
        EXPECT_EQ(rawValue(kAllDiagCodes[i]), wire[i]);
        EXPECT_EQ(diagCodeFromRawValue(wire[i]), kAllDiagCodes[i]);
    }
}

TEST(DiagCode, OnlyExactWireStringsMakeACode) {
    for (const char* text : {"Crash", "crash ", " crash", "", "CRASH", "uncleanExit", "disk_full"})
        EXPECT_FALSE(diagCodeFromRawValue(text)) << text;
}

TEST(DiagReport, StartsAsSchema1OfPivora) {
    const DiagReport report;
    EXPECT_EQ(report.schema, 1);
    EXPECT_EQ(report.app, "pivora");
}

TEST(DiagReport, JsonRoundTripKeepsEveryField) {
    const DiagReport report = sampleReport();
    const auto body = report.encoded();
    ASSERT_TRUE(body);
    // This works as a test for compact output because no value in the sample contains a blank or a
    // line break.
    EXPECT_EQ(body->find_first_of(" \n"), std::string::npos);  // compact
    EXPECT_EQ(json::parse(*body),
              json::parse(R"({"schema":1,"app":"pivora","version":"1.2.0","os":"14.5",
                  "arch":"x86_64","code":"event_tap_disabled","detail":"timeout","count":3,
                  "hour":"2026-12-18T07:00:00Z"})"));
    EXPECT_EQ(DiagReport::fromJson(json::parse(*body)), report);
}

TEST(DiagReport, ReadingNeedsEveryMemberWithItsTypeAndAKnownCode) {
    const json good = sampleReport().toJson();
    struct Case {
        const char* name;
        const char* member;
        json value;  // null: the member is removed
    };
    // The "version as null" row carries an empty array, because a null in this table means
    // removal; the array serves as the wrong type. 18446744073709551615 is 2^64 - 1, too large for
    // a signed 64-bit integer, so it must be refused and not wrapped to -1.
    const Case cases[] = {
        {"no hour", "hour", nullptr},
        {"no schema", "schema", nullptr},
        {"no count", "count", nullptr},
        {"unknown code", "code", "disk_full"},
        {"code of the wrong case", "code", "Crash"},
        {"schema as text", "schema", "1"},
        {"count with a fraction", "count", 1.5},
        {"count past 64 bits", "count", json::parse("18446744073709551615")},
        {"detail as number", "detail", 7},
        {"version as null", "version", json::array()},
    };
    for (const auto& c : cases) {
        // Each case changes a fresh copy, so exactly one member differs from a report known to be
        // readable.
        json changed = good;
        if (c.value.is_null()) {
            changed.erase(c.member);
        } else {
            changed[c.member] = c.value;
        }
        EXPECT_FALSE(DiagReport::fromJson(changed)) << c.name;
    }
    json extra = good;
    extra["comment"] = "ignored";
    EXPECT_EQ(DiagReport::fromJson(extra), sampleReport());
    EXPECT_FALSE(DiagReport::fromJson(json::array()));
}

TEST(DiagReport, TextThatIsNotUtf8CannotBeEncoded) {
    DiagReport report = sampleReport();
    // The byte 0xFF can't occur in UTF-8, and JSON text must be UTF-8, so encoded() gives back an
    // empty result.
    report.version = "1.\xFF";
    EXPECT_FALSE(report.encoded());
}

// Minutes and smaller parts are cut off, never rounded: 07:59:59.999 stays 07:00. One millisecond
// before midnight falls in hour 23 of the previous day.
TEST(DiagReport, HourStringIsTheUtcHour) {
    using namespace std::chrono;
    const auto day = sys_days{2026y / December / 18};
    EXPECT_EQ(DiagnosticsCenter::hourString(day + 7h + 59min + 59s + 999ms),
              "2026-12-18T07:00:00Z");
    EXPECT_EQ(DiagnosticsCenter::hourString(day + 7h), "2026-12-18T07:00:00Z");
    EXPECT_EQ(DiagnosticsCenter::hourString(day - 1ms), "2026-12-17T23:00:00Z");
}

}  // namespace
}  // namespace pivora
