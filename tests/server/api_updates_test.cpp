// The updates area through the launcher's API: the news the realm publishes reaches the page
// as text.
#include <gtest/gtest.h>

#include "server/server_support.h"
#include "support/eventually.h"
#include "support/realm_fixture.h"

namespace korval::testkit {
namespace {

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
