// POST /api/cache/clear through the real server: the sweep's counts as the page reads them.
#include <gtest/gtest.h>

#include "base/json.h"
#include "server/server_support.h"

namespace korval::testkit {
namespace {

TEST(CacheClearApi, SweepsTheClientsCacheAndAnswersTheCounts) {
  RunningServer srv;
  fs::path client = srv.cfg->clientDir();
  writeText(client / "Wow.exe", "MZ");
  writeText(client / "Cache" / "WDB" / "enUS" / "creaturecache.wdb", std::string(100, 'c'));
  writeText(client / "Cache" / "WDB" / "enUS" / "itemcache.wdb", std::string(28, 'c'));

  auto r = srv.post("/api/cache/clear");
  ASSERT_EQ(r.status, 200) << r.body;
  auto reply = json::parse(r.body);
  EXPECT_EQ(reply, json::parse(R"({"files":2,"bytes":128,"locked":0,"denied":0,"failed":0,"op":"clearcache"})"));
  EXPECT_FALSE(fs::exists(client / "Cache" / "WDB" / "enUS" / "itemcache.wdb"));
  EXPECT_TRUE(fs::exists(client / "Wow.exe"));

  reply = json::parse(srv.post("/api/cache/clear").body);
  EXPECT_EQ(reply["files"], 0) << "nothing left to clear";
  EXPECT_FALSE(reply.contains("elevatable"));
}

TEST(CacheClearApi, ACacheThatLeadsOutOfTheClientIsRefused) {
  RunningServer srv;
  fs::path client = srv.cfg->clientDir();
  fs::path elsewhere = srv.dir / "elsewhere";
  writeText(elsewhere / "keep.txt", "keep me");
  fs::create_directories(client / "Cache");
  fs::create_directory_symlink(elsewhere, client / "Cache" / "WDB");

  auto r = srv.post("/api/cache/clear");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("leads outside the client folder"), std::string::npos) << r.body;
  EXPECT_EQ(readText(elsewhere / "keep.txt"), "keep me");
}

}  // namespace
}  // namespace korval::testkit
