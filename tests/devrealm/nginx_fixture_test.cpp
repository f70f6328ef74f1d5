// The nginx fixture other suites use for range and resume behaviour: it serves a folder on a
// free loopback port, answers single ranges, caps each connection with limit_rate, serves the
// whole file for several ranges (max_ranges 1), and logs the ranges asked.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devrealm/devrealm_support.h"
#include "support/nginx_fixture.h"
#include "support/realm_fixture.h"

namespace korval::testkit {
namespace {

using namespace std::chrono_literals;

class NginxFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nginxAvailable()) GTEST_SKIP() << "nginx is not installed (scripts/deps.sh installs it)";
    ASSERT_TRUE(generateClient(scratch.path() / "www", 24 << 20));
  }
  std::unique_ptr<Nginx> start(NginxOptions options) {
    options.root = scratch.path() / "www";
    auto server = Nginx::start(options);
    EXPECT_TRUE(server) << server.error().text();
    return server ? std::move(*server) : nullptr;
  }
  fs::path file(const char* rel) const { return scratch.path() / "www" / rel; }

  ScratchDir scratch;
};

TEST_F(NginxFixtureTest, ServesRangesAndLogsThem) {
  auto nginx = start({});
  ASSERT_TRUE(nginx);
  const int64_t size = int64_t(fs::file_size(file("Data/common.MPQ")));
  auto reply = exchange(nginx->url("/Data/common.MPQ"), {{"Range", "bytes=100-199"}});
  ASSERT_FALSE(reply.error) << reply.error->text();
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.headers.get("Content-Range"), fmt::format("bytes 100-199/{}", size));
  EXPECT_EQ(reply.body, fileSlice(file("Data/common.MPQ"), 100, 199));

  auto several = exchange(nginx->url("/Data/common.MPQ"), {{"Range", "bytes=0-1,5-9"}});
  EXPECT_EQ(several.status, 200);  // max_ranges 1
  EXPECT_EQ(several.body.size(), size_t(size));

  auto lines = nginx->accessLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GET /Data/common.MPQ \"bytes=100-199\" 206 100");
}

TEST_F(NginxFixtureTest, LimitRateCapsEachConnection) {
  auto nginx = start({.limitRate = "4m"});
  ASSERT_TRUE(nginx);
  auto reply = exchange(nginx->url("/Data/common.MPQ"), {{"Range", "bytes=0-8388607"}});
  ASSERT_FALSE(reply.error);
  EXPECT_EQ(reply.body.size(), 8u << 20);
  // 8 MiB at 4 MiB/s; the first write may fill the loopback socket buffers at once.
  EXPECT_GE(reply.elapsed, 1s);
}

TEST_F(NginxFixtureTest, TwoServersRunSideBySide) {
  auto a = start({});
  auto b = start({});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->port(), b->port());
  EXPECT_EQ(exchange(a->url("/Wow.exe")).status, 200);
  EXPECT_EQ(exchange(b->url("/Wow.exe")).status, 200);
}

}  // namespace
}  // namespace korval::testkit
