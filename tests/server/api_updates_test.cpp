// The updates area through the launcher's API against the test realm: the news it publishes
// reaches the page as text, and a publication announced on its push stream runs a client check
// and an update check within seconds.
#include <gtest/gtest.h>

#include <fstream>

#include "server/server_support.h"
#include "support/eventually.h"
#include "support/log_marker.h"
#include "support/realm_fixture.h"
#include "updates/artefact.h"
#include "updates/update_sources.h"

namespace korval::testkit {
namespace {

using namespace std::chrono_literals;

TEST(UpdatesApi, PublishedNewsReachesTheStateAsText) {
  auto realm = DevRealm::start();
  ASSERT_TRUE(realm) << realm.error().text();
  ASSERT_TRUE((*realm)->putDocument("/downloads/news.json",
                                    R"({"news": [{"date": "2026-12-01", "title": " <b>Patch</b> day ",
                                        "text": "Servers restart."}], "changelog": []})"));
  RunningServer srv([&](ConfigData& d) {
    d.manifestUrl = (*realm)->manifestUrl();
    d.pushUrl = "http://127.0.0.1:9/sse";
  });
  srv.startTasks();
  json news;
  ASSERT_TRUE(eventually([&] {
    auto r = srv.get("/api/state");
    news = json::parse(r.body, nullptr, false)["news"]["news"];
    return news.is_array() && !news.empty();
  }));
  EXPECT_EQ(news[0]["title"], "<b>Patch</b> day");
  EXPECT_EQ(srv.get("/api/state").body.find("<b>"), std::string::npos);
}

// GETs of a path in the realm's request log.
size_t getsOf(DevRealm& realm, const std::string& path) {
  auto log = realm.requests(path);
  if (!log) return 0;
  return size_t(std::count_if(log->begin(), log->end(), [](const json& r) { return r["method"] == "GET"; }));
}

TEST(UpdatesApi, AnAnnouncedPublicationRunsBothChecksWithinSeconds) {
  auto started = DevRealm::start();
  ASSERT_TRUE(started) << started.error().text();
  DevRealm& realm = **started;
  RunningServer srv([&](ConfigData& d) {
    d.manifestUrl = realm.manifestUrl();
    d.pushUrl = realm.pushUrl();
  });
  srv.updateSources = publishedUpdateSources(realm.manifestUrl(), "realm.invalid", "", "");
  // An installed client, so that a client check asks for the manifest.
  fs::create_directories(srv.dir.path() / "client");
  std::ofstream(srv.dir.path() / "client" / "Wow.exe") << "MZ";
  // This platform's version document: the Windows build asks for another than the Linux one.
  const std::string manifest = "/downloads/manifest.json",
                    versionDoc = "/downloads/" + std::string(kLauncherArtefact.versionDocument);
  LogMarker log;
  srv.startTasks();
  ASSERT_TRUE(log.waitFor("update notifications connected - checking for missed publications"));
  // The opening asked for both checks: the start-up ones and those have run.
  ASSERT_TRUE(eventually([&] { return getsOf(realm, manifest) >= 2 && getsOf(realm, versionDoc) >= 2; }, 20s))
      << dumpJSON(*realm.requests());

  ASSERT_TRUE(realm.clearRequests());
  ASSERT_TRUE(realm.push({{"event", "message"}, {"message", R"({"event":"manifest"})"}}));
  // No sooner than 10 s after the opening's check, and long before any periodic poll.
  EXPECT_TRUE(eventually([&] { return getsOf(realm, manifest) >= 1 && getsOf(realm, versionDoc) >= 1; }, 20s));

  // Cut off after it carried data: back 5 seconds later, with a check for what was missed.
  ASSERT_TRUE(realm.dropPushStreams());
  ASSERT_TRUE(log.waitFor("update notifications disconnected - polling continues"));
  EXPECT_TRUE(eventually([&] { return (*realm.pushState())["opened"] == 2; }, 20s));
  EXPECT_TRUE(eventually([&] { return getsOf(realm, manifest) >= 2; }, 20s));
}

TEST(UpdatesApi, WithoutAnOfferNothingIsInstalled) {
  RunningServer srv;
  json st = json::parse(srv.get("/api/state").body);
  EXPECT_FALSE(st.contains("update"));
  json reply = json::parse(srv.post("/api/selfupdate").body);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_FALSE(reply["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace korval::testkit
