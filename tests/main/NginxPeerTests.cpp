// The same runs against nginx, a real server with its own ETags, ranges and gzip.
#include <gtest/gtest.h>

#include <string>

#include "main/UpdaterHarness.hpp"
#include "support/TestNginx.hpp"

namespace brivane::update::test {
namespace {

namespace fs = std::filesystem;
using pivora::test::readFile;

class NginxPeer : public UpdaterHarness {
  protected:
    // nginx in place of the test server.
    void serve() {
        stopServer();
        nginx_.emplace(pivora::test::TestNginx::Options{root(), true});
        useServerPort(nginx_->port());
    }
    std::optional<pivora::test::TestNginx> nginx_;
};

TEST_F(NginxPeer, CheckRevalidateDownloadAndResume) {
    publish({{"releases",
              {{{"version", "1.1.0"},
                {"notes", "From nginx"},
                {"artifacts", {{{"size", 200'000}}}}}}}});
    serve();

    auto first = answer(check());
    EXPECT_EQ(first["update"]["version"], "1.1.0");
    EXPECT_EQ(first["from_cache"], false);
    const auto state = storedState();
    ASSERT_TRUE(state.etag);
    EXPECT_EQ(state.last_ok, state.last_check);

    // nginx answers the stored (weak, gzip) entity tag with 304; the cached copy serves.
    auto again = answer(check());
    EXPECT_EQ(again["update"], first["update"]);
    EXPECT_EQ(again["from_cache"], false);
    EXPECT_EQ(storedState().etag, state.etag);

    const auto package = packageBytes(root(), "1.1.0", "Pivora-1.1.0.zip");
    const auto path = downloads() / "Pivora-1.1.0.zip";
    auto result = download();
    EXPECT_EQ(answer(result)["path"], path.string()) << result.standardOutput;
    EXPECT_EQ(readFile(path), package);

    // A partial file from an interrupted run is completed with a range request.
    fs::remove(path);
    pivora::test::writeFile(downloads() / "Pivora-1.1.0.zip.part", package.substr(0, 123'456));
    result = download();
    EXPECT_EQ(answer(result)["path"], path.string()) << result.standardOutput;
    EXPECT_EQ(readFile(path), package);
    EXPECT_FALSE(fs::exists(downloads() / "Pivora-1.1.0.zip.part"));
}

}  // namespace
}  // namespace brivane::update::test
