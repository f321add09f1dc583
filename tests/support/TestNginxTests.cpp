#include "support/TestNginx.hpp"

#include <gtest/gtest.h>

#include "support/SupportTestClients.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora::test {
namespace {

class TestNginxTest : public ::testing::Test {
  protected:
    TestNginxTest() {
        writeFile(files_ / "pivora/manifest.json", manifest_);
        writeFile(files_ / "files/a.zip", package_);
    }

    TemporaryDirectory files_;
    const std::string manifest_ = "{\"releases\": [" + std::string(500, ' ') + "]}\n";
    const std::string package_ = std::string(3000, 'z');
};

TEST_F(TestNginxTest, ServesWithEtagsRangesAndGzip) {
    TestNginx nginx({files_.path()});
    auto plain = curl({nginx.url("/pivora/manifest.json")});
    ASSERT_EQ(plain.exitStatus, 0) << plain.error;
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, manifest_);
    EXPECT_EQ(plain.header("Content-Type"), "application/json");
    auto etag = plain.header("ETag").value_or("");
    // nginx's strong form: "<mtime>-<size>" in hexadecimal.
    EXPECT_EQ(etag.front(), '"');
    EXPECT_EQ(etag.back(), '"');
    EXPECT_NE(etag.find('-'), std::string::npos) << etag;
    EXPECT_EQ(curl({"-H", "If-None-Match: " + etag, nginx.url("/pivora/manifest.json")}).status,
              304);

    auto gzipped = curl({"--compressed", nginx.url("/pivora/manifest.json")});
    EXPECT_EQ(gzipped.header("Content-Encoding"), "gzip");
    EXPECT_EQ(gzipped.body, manifest_);
    EXPECT_EQ(gzipped.header("ETag"), "W/" + etag);  // nginx weakens it when it compresses

    auto package = curl({"--compressed", nginx.url("/files/a.zip")});
    EXPECT_EQ(package.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(package.header("Content-Encoding"), "gzip");
    EXPECT_EQ(package.body, package_);

    auto range = curl({"-H", "Range: bytes=1000-", nginx.url("/files/a.zip")});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.header("Content-Range"), "bytes 1000-2999/3000");
    EXPECT_EQ(range.body, package_.substr(1000));
    EXPECT_EQ(curl({"-H", "Range: bytes=3000-", nginx.url("/files/a.zip")}).status, 416);
    EXPECT_EQ(curl({nginx.url("/missing")}).status, 404);

    EXPECT_EQ(curl({nginx.url("/files/a.zip")}, TestHttpsServer::otherRootCertificate()).exitStatus,
              60);
}

TEST_F(TestNginxTest, GzipCanBeSwitchedOff) {
    TestNginx nginx({files_.path(), false});
    auto result = curl({"--compressed", nginx.url("/pivora/manifest.json")});
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.header("Content-Encoding"), std::nullopt);
    EXPECT_EQ(result.body, manifest_);
}

TEST_F(TestNginxTest, TwoInstancesRunSideBySide) {
    TestNginx first({files_.path()});
    TestNginx second({files_.path()});
    EXPECT_NE(first.port(), second.port());
    EXPECT_EQ(curl({first.url("/files/a.zip")}).body, package_);
    EXPECT_EQ(curl({second.url("/files/a.zip")}).body, package_);
    EXPECT_THROW(TestNginx({files_ / "absent"}), std::runtime_error);
}

}  // namespace
}  // namespace pivora::test
