// Real download runs against the fault-injecting test server: resume, ranges, restarts, size and
// digest checks, reuse and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/Download.hpp"
#include "main/UpdaterHarness.hpp"
#include "support/ReleaseFixture.hpp"

namespace brivane::update::test {
namespace {

namespace fs = std::filesystem;
using pivora::test::readFile;
using pivora::test::writeFile;

const std::string kVersion = "1.1.0";
// publishPackage() names no file, so this has to match the name that the fixture gives a zip of
// this version.
const std::string kFile = "Pivora-1.1.0.zip";
const std::string kPackagePath = pivora::test::packagePath(kVersion, kFile);

class Download : public UpdaterHarness {
  protected:
    // Publishes 1.1.0 with a package of `size` bytes (text, so that a rule can send it as a
    // body), with `artifact` members added to its description; returns the package bytes.
    std::string publishPackage(std::size_t size = 3000, const json& artifact = json::object()) {
        // Running numbers make the bytes differ along the file, so a piece appended at the wrong
        // offset changes the content. The loop may overshoot and resize() cuts it to length: for a
        // size of 5 it builds "0,1,2," and keeps "0,1,2".
        std::string content;
        for (std::size_t i = 0; content.size() < size; ++i)
            content += std::to_string(i) + ",";
        content.resize(size);
        json entry = {{"content", content}};
        // A table entry written as {} arrives here as JSON null, not as an empty object, and
        // update() throws on anything but an object.
        if (artifact.is_object()) entry.update(artifact);
        publish({{"releases", {{{"version", kVersion}, {"artifacts", {entry}}}}}});
        return content;
    }

    fs::path package() const { return downloads() / kFile; }
    fs::path part() const { return downloads() / (kFile + ".part"); }
    // Creates the directory itself, since no run may have made it yet. Empty bytes still leave a
    // file of length zero, which is not the same as having no partial file.
    void putPart(const std::string& bytes) {
        fs::create_directories(downloads());
        writeFile(part(), bytes);
    }

    std::vector<RecordedRequest> packageRequests() { return requestsFor(kPackagePath); }
    // The Range header of each package request, in order.
    std::vector<std::optional<std::string>> packageRanges() {
        // A request without the header gives an empty optional, so the list shows how many
        // requests there were as well as what each one asked for.
        std::vector<std::optional<std::string>> ranges;
        for (const auto& request : packageRequests())
            ranges.push_back(request.header("Range"));
        return ranges;
    }
};

TEST_F(Download, FetchesChecksRecordsAndThenReuses) {
    const auto content = publishPackage();
    const auto result = download();
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
    const auto state = storedState();
    ASSERT_TRUE(state.available);
    const std::string sha256 = state.available->sha256;
    EXPECT_EQ(result.standardOutput,
              R"({"ok":true,"path":")" + package().string() +
                  R"(","update":{"file":"Pivora-1.1.0.zip","is_downgrade":false,"kind":"zip",)"
                  R"("notes":"","notes_url":null,"reason":null,"sha256":")" +
                  sha256 + R"(","size":3000,"version":"1.1.0"}})" + "\n");
    EXPECT_EQ(readFile(package()), content);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_EQ(state.downloaded, (Downloaded{kVersion, kFile, sha256, 3000, package().string()}));
    auto requests = packageRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].header("Range"));
    EXPECT_FALSE(requests[0].header("If-None-Match"));

    // Complete and correct: no package request at all, and the record is written again.
    auto forgotten = storedState();
    // Only the record is dropped while the file stays. The second run must therefore recognise the
    // package by the file itself and not by what the state says about it.
    forgotten.downloaded.reset();
    storeState(forgotten);
    server().clearRequests();
    EXPECT_EQ(download().standardOutput, result.standardOutput);
    EXPECT_TRUE(packageRequests().empty());
    EXPECT_EQ(storedState().downloaded, state.downloaded);
}

TEST_F(Download, AWrongCompletePackageIsFetchedAgain) {
    const auto content = publishPackage();
    fs::create_directories(downloads());
    // It has the right length but the wrong bytes, so a comparison of sizes alone would accept it
    // and only the digest can tell.
    writeFile(package(), std::string(content.size(), 'x'));
    EXPECT_EQ(download().exitStatus, 0);
    EXPECT_EQ(readFile(package()), content);
    ASSERT_EQ(packageRequests().size(), 1u);
    // The wrong file must not serve as the start of a resumed download, so the request asks for
    // the whole package.
    EXPECT_FALSE(packageRequests()[0].header("Range"));
}

TEST_F(Download, ResumesAfterADroppedConnection) {
    const auto content = publishPackage();
    // Compression is off so that 1,200 bytes sent are the first 1,200 bytes of the package. The
    // rule applies once, which leaves the second run an undisturbed server.
    server().setRules(json::array(
        {{{"path", kPackagePath}, {"gzip", false}, {"drop_after_bytes", 1200}, {"times", 1}}}));
    const auto dropped = download();
    EXPECT_EQ(dropped.exitStatus, 2);
    auto failure = answer(dropped);
    EXPECT_EQ(failure["error"], "download_failed");
    // rfind() with position 0 returns 0 only when the message begins with this text. What follows
    // the colon is the detail of the broken connection and is left open.
    EXPECT_EQ(failure["message"].get<std::string>().rfind(
                  "update server unreachable (download interrupted: ", 0),
              0u)
        << failure["message"];
    EXPECT_EQ(readFile(part()), content.substr(0, 1200));
    EXPECT_EQ(storedState().downloaded, std::nullopt);

    server().clearRequests();
    EXPECT_EQ(download().exitStatus, 0);
    EXPECT_EQ(readFile(package()), content);
    EXPECT_FALSE(fs::exists(part()));
    // Offsets count from zero: the 1,200 bytes on disk are 0 to 1199, so the next one wanted is
    // 1200.
    EXPECT_EQ(packageRequests().at(0).header("Range"), "bytes=1200-");
}

TEST_F(Download, RangeRequestsAndTheirAnswers) {
    const auto content = publishPackage();
    // Question marks occur nowhere in the real content, so any that survive would spoil the final
    // comparison. In "416 once" the partial file has 3,000 bytes and asks from offset 3000, one
    // past the last byte 2999, which no server can satisfy.
    const struct {
        const char* name;
        std::string part;
        json rules;
        std::vector<std::optional<std::string>> ranges;  // of the package requests, in order
    } cases[] = {
        // 206 appends to what is there, counting from 1,000.
        {"206", content.substr(0, 1000), json::array(), {"bytes=1000-"}},
        // 200 starts over, so whatever the partial file held is gone.
        {"200",
         std::string(1000, '?'),
         json::array({{{"path", kPackagePath}, {"status", 200}, {"body", content}}}),
         {"bytes=1000-"}},
        // A partial file as long as the package: 416, deleted, fetched once more in full.
        {"416 once", std::string(3000, '?'), json::array(), {"bytes=3000-", std::nullopt}},
        // Longer than the package: deleted before the first request.
        {"longer", std::string(3005, '?'), json::array(), {std::nullopt}},
        {"empty", "", json::array(), {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the downloads directory is emptied, as the published release stays the same for all
        // cases. The partial file must be put in place after this, and the rules are set anew even
        // when empty, so that those of the previous case do not linger.
        fs::remove_all(downloads());
        putPart(c.part);
        server().setRules(c.rules);
        server().clearRequests();
        const auto result = download();
        EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
        EXPECT_EQ(readFile(package()), content);
        EXPECT_FALSE(fs::exists(part()));
        EXPECT_EQ(packageRanges(), c.ranges);
    }
}

TEST_F(Download, FailuresAndWhatTheyLeave) {
    const auto content = publishPackage();
    // Well-formed as a digest, so the manifest is accepted and the mismatch first shows once the
    // package has arrived.
    const std::string wrongDigest(64, 'c');
    using Ranges = std::vector<std::optional<std::string>>;
    // In partLeft, no value and an empty string mean different things: the first wants the partial
    // file gone, the second wants it there with length zero. Bytes that may still be the true
    // beginning are kept, as after a 404 or a body that stops short. They are deleted after a 416,
    // a wrong size or a wrong digest, where resuming could not help.
    const struct {
        const char* name;
        json artifact;  // members changed in the published artifact
        json rules;
        std::string part;
        std::string message;                  // its beginning
        std::optional<std::string> partLeft;  // nothing: no partial file afterwards
        Ranges ranges;                        // of the package requests, in order
    } cases[] = {
        // The restart after the first 416 asks without Range, so the second one is final.
        {"416 twice",
         {},
         json::array({{{"path", kPackagePath}, {"status", 416}}}),
         "0123456789",
         "update server error: download failed: HTTP 416",
         std::nullopt,
         {"bytes=10-", std::nullopt}},
        {"404",
         {},
         json::array({{{"path", kPackagePath}, {"status", 404}}}),
         "",
         "update server error: download failed: HTTP 404",
         "",
         {std::nullopt}},
        {"404 whose body never comes",
         {},
         json::array({{{"path", kPackagePath},
                       {"status", 404},
                       {"length_override", 64},
                       {"stall_body_seconds", 60}}}),
         "",
         "update server error: download failed: HTTP 404",
         "",
         {std::nullopt}},
        {"one byte too long",
         {{"override", {{"size", 2999}}}},
         json::array(),
         "",
         "package size mismatch (expected 2999, got 3000)",
         std::nullopt,
         {std::nullopt}},
        {"ten bytes short",
         {},
         json::array({{{"path", kPackagePath}, {"gzip", false}, {"length_override", 2990}}}),
         "",
         "update server unreachable (download interrupted at 2990 of 3000 bytes (will resume))",
         content.substr(0, 2990),
         {std::nullopt}},
        {"hash mismatch",
         {{"override", {{"sha256", wrongDigest}}}},
         json::array(),
         "",
         "package hash mismatch (expected " + wrongDigest + ", got ",
         std::nullopt,
         {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(stateDir());
        // Published again for each case because the description changes. The bytes depend on the
        // size alone, so the content taken at the top of the test holds for every round.
        publishPackage(3000, c.artifact);
        putPart(c.part);
        server().setRules(c.rules);
        server().clearRequests();
        const auto result = download();
        EXPECT_EQ(result.exitStatus, 2);
        auto failure = answer(result);
        EXPECT_EQ(failure["error"], "download_failed");
        // Compares just the beginning, because some messages go on with text that the table leaves
        // out, such as the digest actually found. A message shorter than the expected beginning
        // fails as well.
        EXPECT_EQ(failure["message"].get<std::string>().substr(0, c.message.size()), c.message);
        EXPECT_FALSE(fs::exists(package()));
        if (c.partLeft) {
            EXPECT_EQ(readFile(part()), *c.partLeft);
        } else {
            EXPECT_FALSE(fs::exists(part()));
        }
        // No failed run may leave a record of a finished download in the state.
        EXPECT_EQ(storedState().downloaded, std::nullopt);
        EXPECT_EQ(packageRanges(), c.ranges);
    }
}

TEST_F(Download, AShortBodyIsResumedByTheNextRun) {
    const auto content = publishPackage();
    // The answer claims 2,990 bytes and so ends in good order from the connection's point of view.
    // Only the size in the manifest reveals that ten bytes are missing.
    server().setRules(json::array(
        {{{"path", kPackagePath}, {"gzip", false}, {"length_override", 2990}, {"times", 1}}}));
    EXPECT_EQ(download().exitStatus, 2);
    server().clearRequests();
    EXPECT_EQ(download().exitStatus, 0);
    EXPECT_EQ(packageRequests().at(0).header("Range"), "bytes=2990-");
    EXPECT_EQ(readFile(package()), content);
}

// The installed 2.0.0 is withdrawn in favour of 1.9.5, so the offer is a real one but points to a
// lower version.
TEST_F(Download, ADowngradeIsRefusedEvenWhenComplete) {
    publish({{"releases",
              {{{"version", "2.0.0"},
                {"withdrawn", {{"reason", "corrupts settings"}, {"supersede_with", "1.9.5"}}},
                {"artifacts", {{{"size", 10}}}}},
               {{"version", "1.9.5"}, {"artifacts", {{{"size", 10}}}}}}}});
    fs::create_directories(downloads());
    // The exact bytes of the replacement are already in place, so nothing would have to be
    // fetched. The refusal must come before the step that reuses a complete file.
    const auto complete = packageBytes(root(), "1.9.5", "Pivora-1.9.5.zip");
    writeFile(downloads() / "Pivora-1.9.5.zip", complete);
    const auto result = download("2.0.0");
    EXPECT_EQ(result.standardOutput,
              R"({"error":"downgrade_refused","message":"downgrades are never automatic",)"
              R"("ok":false})"
              "\n");
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_TRUE(requestsFor(pivora::test::packagePath("1.9.5", "Pivora-1.9.5.zip")).empty());
    // Refusing neither touches nor removes the file that was there.
    EXPECT_EQ(readFile(downloads() / "Pivora-1.9.5.zip"), complete);
}

TEST_F(Download, AnUnreachableServerEndsTheCommandEvenWhenComplete) {
    const auto content = publishPackage();
    // This run fills the state while the server is still up, so it has to come before
    // stopServer(). Afterwards the offer is known and the package is complete, and the server is
    // the one thing lacking.
    check();
    stopServer();
    fs::create_directories(downloads());
    writeFile(package(), content);
    const auto result = download();
    EXPECT_EQ(result.exitStatus, 2);
    auto failure = answer(result);
    EXPECT_EQ(failure["error"], "offline");
    // The printed message and the one saved in the state must be the same text. With no saved
    // error the comparison fails against "(none)" instead of reading an empty optional.
    EXPECT_EQ(failure["message"], storedState().last_error.value_or("(none)"));
    EXPECT_EQ(storedState().downloaded, std::nullopt);
}

TEST_F(Download, ADownloadsPathThatIsNoDirectory) {
    publishPackage();
    fs::create_directories(stateDir());
    // A regular file takes the name that the downloads directory needs. The state directory is
    // made first because the file is written inside it.
    writeFile(downloads(), "a file");
    auto failure = answer(download());
    EXPECT_EQ(failure["error"], "download_failed");
    EXPECT_EQ(failure["message"], "i/o error: File exists (os error 17)");
}

// Names that a verified manifest never carries, handed to the download directly.
TEST_F(Download, UnsafeFileNamesAreRefusedBeforeAnyRequest) {
    server();
    // The updater is given a running server and its root certificate, so a name that slipped
    // through would lead to a real request and show in the list checked at the end.
    Updater updater{"pivora",
                    "1.0.0",
                    "stable",
                    server().url("/u/production/v1"),
                    {},
                    stateDir(),
                    "macos",
                    "universal",
                    std::nullopt,
                    HttpsClient({readFile(pivora::test::TestHttpsServer::rootCertificate()), {}})};
    // The names fail in different ways: a leading dot, a subdirectory, a step up to the parent,
    // 129 characters, no characters at all, and a space.
    for (const std::string& name : std::vector<std::string>{
             ".hidden.zip", "a/b.zip", "../up.zip", std::string(129, 'a'), "", "sp ace.zip"}) {
        SCOPED_TRACE(name);
        CheckResult check;
        // Version, size and digest are well-formed and the offer is no downgrade, which leaves the
        // file name as the one reason to refuse.
        check.update = UpdateInfo{kVersion,
                                  "",
                                  std::nullopt,
                                  0,
                                  "zip",
                                  name,
                                  10,
                                  std::string(64, 'a'),
                                  server().url("/" + name),
                                  false,
                                  std::nullopt};
        const auto result = run_download(updater, check);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "download_failed");
        EXPECT_EQ(result.error().message, "invalid release manifest: unsafe file name");
    }
    EXPECT_TRUE(server().requests().empty());
    // fs::is_empty throws for a path that does not exist, so this also requires the directory to
    // be there by now, with no partial file in it.
    EXPECT_TRUE(fs::is_empty(downloads()));
}

}  // namespace
}  // namespace brivane::update::test
