/*
 * Pins down the JSON text that InstallJournal::encode writes and which texts decode accepts or
 * refuses, working on values in memory alone.
 */
#include <gtest/gtest.h>

#include "PivoraCore/Update/InstallJournal.hpp"

namespace pivora {
namespace {

const InstallJournal sample{"1.0.0", "1.1.0", "/Applications/Pivora.app",
                            "/u/updates/backup/Pivora-1.0.0.app", "swapping"};

TEST(InstallJournal, EncodesCompactlyInFieldOrder) {
    // Compared as text, so a change in key order or spacing fails here even if decode would still
    // read it.
    EXPECT_EQ(sample.encode(),
              R"({"from":"1.0.0","to":"1.1.0","target":"/Applications/Pivora.app",)"
              R"("backup":"/u/updates/backup/Pivora-1.0.0.app","state":"swapping"})");
    EXPECT_EQ(InstallJournal::decode(sample.encode()), sample);
}

TEST(InstallJournal, DecodesAnyKeyOrderEscapedSlashesAndExtraKeys) {
    // In a raw string the backslashes reach the decoder, where JSON reads "\/" as a plain slash.
    auto journal = InstallJournal::decode(
        R"({"state":"done","extra":[1],"backup":"\/b\/P-1.app","target":"\/A\/P.app",)"
        R"("to":"2","from":"1"})");
    EXPECT_EQ(journal, (InstallJournal{"1", "2", "/A/P.app", "/b/P-1.app", "done"}));
}

TEST(InstallJournal, RefusesWhatLacksAKeyOrAText) {
    // The accepted text that several cases alter in one place. It is decoded at the end to show
    // that the alteration, not the base, is what gets refused.
    const std::string whole =
        R"({"from":"1","to":"2","target":"/A/P.app","backup":"/b/P-1.app","state":"done"})";
    // Adding '\0' to a std::string keeps the byte, so a decoder that stopped at the first NUL
    // would wrongly accept those two cases.
    const std::string cases[] = {
        "",
        "not json",
        whole + '\0',
        whole + '\0' + "junk",
        R"(["1","2","/A/P.app","/b/P-1.app","done"])",
        R"({"from":"1","to":"2","target":"/A/P.app","backup":"/b/P-1.app"})",
        R"({"from":"1","to":"2","target":"/A/P.app","state":"done"})",
        R"({"from":"1","to":"2","target":null,"backup":"/b/P-1.app","state":"done"})",
        R"({"from":1,"to":"2","target":"/A/P.app","backup":"/b/P-1.app","state":"done"})",
        R"({"from":"1","to":"2","target":"/A/P.app","backup":"/b/P-1.app","state":"done"}x)",
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(InstallJournal::decode(bytes));
    }
    EXPECT_TRUE(InstallJournal::decode(whole));
}

}  // namespace
}  // namespace pivora
