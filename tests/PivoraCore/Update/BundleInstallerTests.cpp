/*
 * Exercises installing, rolling back and start-up restoring of a bundle against real directories.
 * Each test starts with an installed 1.0.0 and a new 1.1.0, performs one operation, then compares
 * whole trees, the journal and the target's neighbours with what they were before. The journal's
 * state steers the restore: "swapping" makes it check the target, "rollingBack" makes it put the
 * backup back regardless, and "done" makes it do nothing. Tests of the restore mostly write such a
 * journal by hand instead of interrupting an install.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "BundleFixture.hpp"
#include "PivoraCore/Update/BundleInstaller.hpp"
#include "PivoraCore/Update/InstallJournal.hpp"
#include "support/RunProgram.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using BundleInstaller::InstallError;

// The layout is a base class, so tests use target, newApp and stateDir directly. GoogleTest builds
// a new fixture object for every test, which gives each its own directory.
class BundleInstallerTest : public ::testing::Test, protected test::InstallLayout {
  protected:
    void SetUp() override {
        test::makeBundle(target, "1.0.0");
        test::makeBundle(newApp, "1.1.0");
        oldTree_ = test::snapshot(target);
        newTree_ = test::snapshot(newApp);
    }

    // `from` need not match the bundle in place; it names the backup and goes into the journal.
    // The new version is fixed at 1.1.0.
    void install(const std::string& from = "1.0.0", bool failBeforeSwap = false) {
        BundleInstaller::install(newApp, target, from, "1.1.0", stateDir, failBeforeSwap);
    }

    fs::path backupOf(const std::string& version) const {
        return stateDir / "backup" / ("Pivora-" + version + ".app");
    }

    // A missing file gives nullopt, which compares unequal to any expected journal.
    std::optional<InstallJournal> journal() const {
        if (!fs::exists(journalFile())) return std::nullopt;
        return InstallJournal::decode(test::readFile(journalFile()));
    }

    // Sets up what an earlier run would have left, without running one. The backup path is only
    // recorded here; a test that needs the backup must create it.
    void writeJournal(const std::string& state, const fs::path& backup) const {
        fs::create_directories(stateDir);
        test::writeFile(journalFile(),
                        InstallJournal{"1.0.0", "1.1.0", target, backup, state}.encode());
    }

    // Names in the target's folder that are not the target itself.
    std::vector<std::string> strayItems() const {
        // Looks one level deep only, which is enough to reveal a working copy left beside the
        // target.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
            if (entry.path() != target) names.push_back(entry.path().filename().string());
        return names;
    }

    // Both the error's case and its text must match. An exception of another type is not caught
    // here and fails the test in GoogleTest.
    void expectInstallError(const InstallError& expected, auto&& operation) {
        try {
            operation();
            ADD_FAILURE() << "no error; expected " << expected.what();
        } catch (const InstallError& error) {
            EXPECT_EQ(error, expected) << error.what();
        }
    }

    // Taken before the test body runs, so they stand for the untouched bundles even after an
    // install has changed the target.
    test::TreeSnapshot oldTree_, newTree_;
};

TEST(InstallError, TextFormsNameTheCaseAndQuoteTheText) {
    struct Case {
        InstallError error;
        const char* text;
    };
    const Case cases[] = {
        {InstallError::notWritable(), "notWritable"},
        {InstallError::copyFailed(), "copyFailed"},
        {InstallError::swapFailed("injected"), "swapFailed(\"injected\")"},
        {InstallError::swapFailed("a \"b\" \\ c\nd\te\x01"),
         "swapFailed(\"a \\\"b\\\" \\\\ c\\nd\\te\\u{1}\")"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.error.what(), c.text);
    EXPECT_EQ(InstallError::swapFailed("x"), InstallError::swapFailed("x"));
    EXPECT_FALSE(InstallError::swapFailed("x") == InstallError::swapFailed("y"));
    EXPECT_FALSE(InstallError::notWritable() == InstallError::copyFailed());
}

TEST_F(BundleInstallerTest, JournalLivesInTheStateDirectory) {
    EXPECT_EQ(BundleInstaller::journalURL("/s/updates"),
              fs::path("/s/updates/install-journal.json"));
}

TEST_F(BundleInstallerTest, InstallPutsTheNewBundleInPlaceAndKeepsTheOldAsBackup) {
    install();
    EXPECT_EQ(test::snapshot(target), newTree_);
    // The new bundle is copied, not moved, so the staging copy is still complete afterwards.
    EXPECT_EQ(test::snapshot(newApp), newTree_);
    EXPECT_EQ(test::snapshot(backupOf("1.0.0")), oldTree_);
    // The journal outlives a successful install, marked "done", and names the backup.
    EXPECT_EQ(journal(), (InstallJournal{"1.0.0", "1.1.0", target, backupOf("1.0.0"), "done"}));
    EXPECT_EQ(strayItems(), std::vector<std::string>{});
}

// The backup's name comes from `from` alone. The first install stores 1.0.0 under
// Pivora-1.0.0.app, the second overwrites that with the 1.1.0 bundle then in place, and the third
// adds Pivora-1.1.0.app, so three installs leave two backups.
TEST_F(BundleInstallerTest, InstallsKeepOneBackupPerReplacedVersion) {
    install("1.0.0");
    install("1.0.0");  // the bundle in place is 1.1.0 now, replacing the earlier 1.0.0 backup
    EXPECT_EQ(test::snapshot(backupOf("1.0.0")), newTree_);
    install("1.1.0");
    std::vector<std::string> backups;
    for (const auto& entry : fs::directory_iterator(stateDir / "backup"))
        backups.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted before comparing.
    std::sort(backups.begin(), backups.end());
    EXPECT_EQ(backups, (std::vector<std::string>{"Pivora-1.0.0.app", "Pivora-1.1.0.app"}));
}

TEST_F(BundleInstallerTest, InjectedFailureTouchesNoTargetAndLeavesNoJournal) {
    // Plants an older backup under the name this install will use. After the failure no backup of
    // that name may remain, neither this one nor a fresh copy.
    test::makeBundle(backupOf("1.0.0"), "0.0.1");
    expectInstallError(InstallError::swapFailed("injected"), [&] { install("1.0.0", true); });
    EXPECT_EQ(test::snapshot(target), oldTree_);
    EXPECT_FALSE(fs::exists(journalFile()));
    EXPECT_FALSE(fs::exists(backupOf("1.0.0")));
    EXPECT_EQ(strayItems(), std::vector<std::string>{});
}

// A missing new bundle is reported as copyFailed, and the journal of the earlier install must
// survive byte for byte. The journal may therefore be rewritten only after the new bundle has been
// copied.
TEST_F(BundleInstallerTest, ANewBundleThatCannotBeCopiedChangesNothingElse) {
    writeJournal("done", backupOf("0.9.0"));
    const auto stale = test::readFile(journalFile());
    fs::remove_all(newApp);
    expectInstallError(InstallError::copyFailed(), [&] { install(); });
    EXPECT_EQ(test::snapshot(target), oldTree_);
    EXPECT_EQ(test::readFile(journalFile()), stale);
    EXPECT_EQ(strayItems(), std::vector<std::string>{});
}

TEST_F(BundleInstallerTest, AFailedBackupCopyLeavesTheTargetAndClearsTheJournal) {
    // A named pipe cannot be copied, so the backup of this target fails part-way.
    ASSERT_EQ(::mkfifo((target / "Contents/Resources/pipe").c_str(), 0644), 0);
    // oldTree_ was taken before the pipe existed, so a new reference is needed. The snapshot
    // records the pipe as "special" without opening it.
    const auto before = test::snapshot(target);
    try {
        install();
        ADD_FAILURE() << "the install went through";
    } catch (const InstallError& error) {
        // Only the case is fixed; the text describes the underlying failure, so it is merely
        // required to be present.
        EXPECT_EQ(error.errorCase(), InstallError::Case::swapFailed);
        EXPECT_FALSE(error.text().empty());
    }
    EXPECT_EQ(test::snapshot(target), before);
    EXPECT_FALSE(fs::exists(journalFile()));
    EXPECT_EQ(strayItems(), std::vector<std::string>{});
}

// A rollback copies the backup, which therefore stays available for another one. After success the
// journal holds exactly the bytes the install wrote, still "done".
TEST_F(BundleInstallerTest, RollbackPutsTheBackupBackAndKeepsIt) {
    install();
    const auto journalAfterInstall = test::readFile(journalFile());
    BundleInstaller::rollback(target, "1.0.0", stateDir);
    EXPECT_EQ(test::snapshot(target), oldTree_);
    EXPECT_EQ(test::snapshot(backupOf("1.0.0")), oldTree_);
    EXPECT_EQ(test::readFile(journalFile()), journalAfterInstall);
    EXPECT_EQ(strayItems(), std::vector<std::string>{});
}

// The copy that failed its check stays in place when the rollback fails; the journal then owes
// the rollback, and the next start puts the backup back although that copy is intact.
TEST_F(BundleInstallerTest, AFailedRollbackIsOwedToTheNextRestore) {
    install();
    const auto pipe = backupOf("1.0.0") / "Contents/Resources/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);  // no copy can take it
    // A failed copy surfaces as the library's filesystem_error here, not as an InstallError.
    EXPECT_THROW(BundleInstaller::rollback(target, "1.0.0", stateDir), fs::filesystem_error);
    EXPECT_EQ(test::snapshot(target), newTree_);
    EXPECT_EQ(journal(),
              (InstallJournal{"1.0.0", "1.1.0", target, backupOf("1.0.0"), "rollingBack"}));
    EXPECT_EQ(strayItems(), std::vector<std::string>{});

    // Without the pipe the backup can be copied again and equals oldTree_ once more.
    fs::remove(pipe);
    EXPECT_TRUE(BundleInstaller::restoreIfNeeded(stateDir));
    EXPECT_EQ(test::snapshot(target), oldTree_);
    EXPECT_FALSE(fs::exists(journalFile()));
    // The first restore removed the journal, so nothing is owed any longer.
    EXPECT_FALSE(BundleInstaller::restoreIfNeeded(stateDir));
}

// With no backup there is nothing to put back, so the intact target stays and the result is false.
// Clearing the journal keeps later starts from trying again.
TEST_F(BundleInstallerTest, AnOwedRollbackWithoutABackupClearsTheJournal) {
    writeJournal("rollingBack", backupOf("1.0.0"));
    EXPECT_FALSE(BundleInstaller::restoreIfNeeded(stateDir));
    EXPECT_EQ(test::snapshot(target), oldTree_);
    EXPECT_FALSE(fs::exists(journalFile()));
}

// The missing backup is detected before anything is touched: not even the backup directory is
// created.
TEST_F(BundleInstallerTest, RollbackWithoutABackupChangesNothing) {
    expectInstallError(InstallError::swapFailed("no backup to restore"),
                       [&] { BundleInstaller::rollback(target, "0.5.0", stateDir); });
    EXPECT_EQ(test::snapshot(target), oldTree_);
    EXPECT_FALSE(fs::exists(stateDir / "backup"));
    EXPECT_EQ(strayItems(), std::vector<std::string>{});
}

// Root passes every access check, so these run in a probe process without root's privileges.
class UnprivilegedInstall : public BundleInstallerTest {
  protected:
    void SetUp() override {
        BundleInstallerTest::SetUp();
        if (::geteuid() == 0) {
            // The iterator leaves out its own root, so the directory is handed over separately
            // below. lchown changes a link itself, where chown would change what it leads to.
            for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
                ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
        }
    }

    // Returns standard output alone, including the newline that the expectations spell out.
    std::string probe(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"--unprivileged"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return test::runProgram(INSTALL_PROBE, all).standardOutput;
    }
};

TEST_F(UnprivilegedInstall, AReadOnlyLocationIsNotWritableAndNothingIsCreated) {
    EXPECT_EQ(probe({"is-writable", target}), "true\n");
    // A target that does not exist is not writable, even though its parent folder is.
    EXPECT_EQ(probe({"is-writable", dir / "Applications/Missing.app"}), "false\n");
    // Replacing a bundle needs write access to the bundle and to the folder holding it, so each is
    // made read-only in turn.
    for (const auto& readOnly : {target, target.parent_path()}) {
        SCOPED_TRACE(readOnly);
        fs::permissions(readOnly, fs::perms(0555));
        EXPECT_EQ(probe({"is-writable", target}), "false\n");
        EXPECT_EQ(probe({"install", newApp, target, "1.0.0", "1.1.0", stateDir}), "notWritable\n");
        // Write access returns before the next round, so that each round has a single read-only
        // folder. An unprivileged user also needs it to delete the tree.
        fs::permissions(readOnly, fs::perms(0755));
        EXPECT_EQ(test::snapshot(target), oldTree_);
        EXPECT_FALSE(fs::exists(stateDir / "backup"));
        EXPECT_FALSE(fs::exists(journalFile()));
        EXPECT_EQ(strayItems(), std::vector<std::string>{});
    }
}

// An interrupted swap may leave the old or the new bundle in place. Either one is usable when
// intact, so the restore only clears the journal and returns false, although a backup is at hand.
TEST_F(BundleInstallerTest, RestoreKeepsAnIntactTargetOfEitherVersion) {
    test::makeBundle(backupOf("1.0.0"), "1.0.0");
    for (const auto* version : {"1.0.0", "1.1.0"}) {
        SCOPED_TRACE(version);
        fs::remove_all(target);
        test::makeBundle(target, version);
        const auto before = test::snapshot(target);
        writeJournal("swapping", backupOf("1.0.0"));
        EXPECT_FALSE(BundleInstaller::restoreIfNeeded(stateDir));
        EXPECT_EQ(test::snapshot(target), before);
        EXPECT_FALSE(fs::exists(journalFile()));
    }
}

TEST_F(BundleInstallerTest, RestorePutsTheBackupOverADamagedTarget) {
    test::makeBundle(backupOf("1.0.0"), "1.0.0");
    const auto backupTree = test::snapshot(backupOf("1.0.0"));
    struct Damage {
        const char* name;
        void (*apply)(const fs::path& target);
    };
    // Damage is more than a missing file: a version stored as an integer, or a plist whose top
    // level is a string, counts too, with the executable still present. The lambdas capture
    // nothing, so they convert to the plain function pointer.
    const Damage cases[] = {
        {"no Contents/MacOS", [](const fs::path& t) { fs::remove_all(t / "Contents/MacOS"); }},
        {"Info.plist without a version",
         [](const fs::path& t) {
             test::writeFile(t / "Contents/Info.plist",
                             "<plist><dict><key>CFBundleShortVersionString</key><integer>1"
                             "</integer></dict></plist>");
         }},
        {"Info.plist not a dictionary",
         [](const fs::path& t) {
             test::writeFile(t / "Contents/Info.plist", "<plist><string>1.0</string></plist>");
         }},
        {"no target at all", [](const fs::path& t) { fs::remove_all(t); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round left the restored 1.0.0 here, so a 1.1.0 bundle is built anew. The
        // backup is reused by all rounds, which also shows that restoring does not use it up.
        fs::remove_all(target);
        test::makeBundle(target, "1.1.0");
        c.apply(target);
        writeJournal("swapping", backupOf("1.0.0"));
        EXPECT_TRUE(BundleInstaller::restoreIfNeeded(stateDir));
        EXPECT_EQ(test::snapshot(target), backupTree);
        EXPECT_FALSE(fs::exists(journalFile()));
        EXPECT_EQ(strayItems(), std::vector<std::string>{});
    }
}

// Damage without a backup cannot be repaired. The remains are kept as they are, and the journal
// goes so that the next start does not repeat the attempt.
TEST_F(BundleInstallerTest, RestoreWithoutABackupClearsTheJournalAndLeavesTheDamage) {
    fs::remove_all(target / "Contents/MacOS");
    const auto damaged = test::snapshot(target);
    writeJournal("swapping", backupOf("1.0.0"));
    EXPECT_FALSE(BundleInstaller::restoreIfNeeded(stateDir));
    EXPECT_EQ(test::snapshot(target), damaged);
    EXPECT_FALSE(fs::exists(journalFile()));
}

// A "done" journal means no swap was under way, so even a damaged target with a backup ready is
// left alone. Unlike after "swapping", the journal stays.
TEST_F(BundleInstallerTest, RestoreIgnoresADoneJournalAndNoJournal) {
    EXPECT_FALSE(BundleInstaller::restoreIfNeeded(stateDir));
    fs::remove_all(target / "Contents/MacOS");
    test::makeBundle(backupOf("1.0.0"), "1.0.0");
    writeJournal("done", backupOf("1.0.0"));
    const auto damaged = test::snapshot(target);
    EXPECT_FALSE(BundleInstaller::restoreIfNeeded(stateDir));
    EXPECT_TRUE(fs::exists(journalFile()));
    EXPECT_EQ(test::snapshot(target), damaged);
}

TEST_F(BundleInstallerTest, AJournalThatDoesNotDecodeOrNamesForeignItemsIsLeftAlone) {
    // Each would have the restore remove and overwrite `victim` if it were believed.
    const auto victim = dir / "Documents";
    test::writeFile(victim / "thesis.txt", "precious");
    const auto victimTree = test::snapshot(victim);
    test::makeBundle(backupOf("1.0.0"), "1.0.0");
    const auto backupTree = test::snapshot(backupOf("1.0.0"));
    // A real bundle outside the backup directory, so that its rejection depends on where it lies
    // and not on its being missing.
    test::makeBundle(dir / "elsewhere/Pivora-1.0.0.app", "1.0.0");
    // An intact target would make the restore return false anyway; only a damaged one shows that
    // the journal was refused.
    fs::remove_all(target / "Contents/MacOS");
    const auto damaged = test::snapshot(target);
    // These journals are well formed and "swapping", so only their paths can be the reason for
    // refusing them.
    auto journalText = [](const fs::path& journalTarget, const fs::path& journalBackup) {
        return InstallJournal{"1.0.0", "1.1.0", journalTarget, journalBackup, "swapping"}.encode();
    };
    const std::string backup = backupOf("1.0.0");
    // Paths must be judged with ".." resolved and must be absolute. For example,
    // updates/backup/../../elsewhere/Pivora-1.0.0.app begins inside the backup directory but ends
    // at elsewhere/Pivora-1.0.0.app, beside updates.
    const std::string cases[] = {
        "not json",
        R"({"from":"1.0.0","to":"1.1.0","target":")" + target.string() + R"(","state":"swapping"})",
        R"({"from":"1.0.0","to":"1.1.0","target":")" + target.string() + R"(","backup":")" +
            backup + R"(","state":7})",
        journalText(victim, backup),
        journalText(victim / "..", backup),
        journalText(target / "..", backup),
        journalText("Applications/Pivora.app", backup),
        journalText(target, dir / "elsewhere/Pivora-1.0.0.app"),
        journalText(target, stateDir / "backup/../../elsewhere/Pivora-1.0.0.app"),
        journalText(target, stateDir / "backup"),
        journalText(target, "updates/backup/Pivora-1.0.0.app"),
        // Restoring a backup into itself would copy it into its copy until paths grow too long.
        journalText(backupOf("1.0.0") / "Contents/Pivora.app", backup),
        journalText(backupOf("1.0.0") / "Contents/../Pivora.app", backup),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        test::writeFile(journalFile(), text);
        EXPECT_FALSE(BundleInstaller::restoreIfNeeded(stateDir));
        // A refused journal is kept unchanged, whereas an accepted "swapping" one is cleared.
        EXPECT_EQ(test::readFile(journalFile()), text);
        EXPECT_EQ(test::snapshot(victim), victimTree);
        EXPECT_EQ(test::snapshot(target), damaged);
        EXPECT_EQ(test::snapshot(backupOf("1.0.0")), backupTree);
    }
}

}  // namespace
}  // namespace pivora
