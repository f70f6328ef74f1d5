// POST /api/cache/clear through the real server: the sweep's counts as the page reads them.
#include <gtest/gtest.h>

#include "base/json.h"
#include "server/server_support.h"
#include "support/child_process.h"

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

// The retry endpoint as the page calls it. This platform has no administrator prompt, so the
// launcher's own runner answers that it cannot ask; a recorded permit is spent either way.
TEST(ElevateApi, AnswersEveryRequestWithAnOutcome) {
  RunningServer srv;
  struct Case {
    std::string body;
    bool permit;
    int status;
    std::string reply;
  } cases[] = {
      {R"({"op": "format-c"})", true, 400, "unknown operation\n"},
      {R"({"op": 7})", true, 400, "unknown operation\n"},
      {R"(not json)", true, 400, ""},
      {R"({"op": "clearcache"})", false, 200,
       R"({"op":"clearcache","attempted":false,"cancelled":false,"ok":false,"message":"Nothing has been refused, so there is nothing to retry with administrator rights."})"},
      {R"({"op": "clearcache"})", true, 200,
       R"({"op":"clearcache","attempted":false,"cancelled":false,"ok":false,"error":"this launcher can only request administrator rights on Windows","message":"This launcher can only request administrator rights on Windows."})"},
  };
  writeText(fs::path(srv.cfg->clientDir()) / "Wow.exe", "MZ");
  for (const Case& c : cases) {
    if (c.permit)
      srv.elevationGrant.mint("clearcache");
    else
      (void)srv.elevationGrant.take("clearcache");
    auto r = srv.post("/api/elevate", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    if (c.status == 200)
      EXPECT_EQ(json::parse(r.body), json::parse(c.reply)) << c.body;
    else if (!c.reply.empty())
      EXPECT_EQ(r.body, c.reply) << c.body;
    else
      EXPECT_EQ(r.body.rfind("bad JSON: ", 0), 0u) << r.body;
  }
  EXPECT_FALSE(srv.elevationGrant.take("clearcache")) << "the last retry spent its permit";
}

// Without an administrator prompt the page offers no retry after a refused sweep; a retry
// asked for anyway hears that only Windows can ask, not that nothing was refused. The whole
// server runs as an unprivileged user, so that the sweep is really refused.
TEST(ElevateApi, ARetryAfterARefusedSweepSaysWhereItCouldBeAsked) {
  if (!inChild([] { return std::string("ok"); }, true))
    GTEST_SKIP() << "cannot run as an unprivileged user here, so no removal can be refused";
  auto replies = inChild(
      [] {
        RunningServer srv;
        fs::path client = srv.cfg->clientDir();
        fs::path cache = client / "Cache" / "WDB" / "enUS";
        writeText(client / "Wow.exe", "MZ");
        writeText(cache / "itemcache.wdb", "cached");
        fs::permissions(cache, fs::perms(0555));
        std::string out = srv.post("/api/cache/clear").body;
        out += srv.post("/api/elevate", R"({"op":"clearcache"})").body;
        fs::permissions(cache, fs::perms(0755));
        return out;
      },
      true);
  ASSERT_TRUE(replies);
  auto sweepEnd = replies->find('\n');
  ASSERT_NE(sweepEnd, std::string::npos) << *replies;
  auto sweep = json::parse(replies->substr(0, sweepEnd));
  EXPECT_EQ(sweep["denied"], 1) << sweep.dump();
  EXPECT_FALSE(sweep.contains("elevatable"));
  EXPECT_EQ(json::parse(replies->substr(sweepEnd + 1)),
            json::parse(R"({"op":"clearcache","attempted":false,"cancelled":false,"ok":false,"error":"this launcher can only request administrator rights on Windows","message":"This launcher can only request administrator rights on Windows."})"));
}

}  // namespace
}  // namespace korval::testkit
