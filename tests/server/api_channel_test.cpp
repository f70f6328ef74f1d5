// Seeding through the page's API: the offer in the state document, the refusals in the
// player's words, and a copy that fills the empty folder.
#include <gtest/gtest.h>

#include "server/server_support.h"
#include "support/eventually.h"

namespace korval {
namespace {

using namespace std::chrono_literals;
using testkit::writeText;
namespace fs = std::filesystem;

json body(const testkit::HttpReply& r) { return json::parse(r.body, nullptr, false); }

TEST(ChannelApiTest, SeedsTheEmptyLiveFolderFromTheDeveloperInstall) {
  testkit::ScratchDir other;
  fs::path dev = other / "dev";
  testkit::RunningServer s([&](ConfigData& d) {
    d.channel = "live";
    d.devInstallDir = dev.string();
  });
  const std::string live = s.cfg->clientDir();

  // The developer folder holds no client yet: nothing to offer, nothing to copy.
  EXPECT_EQ(body(s.get("/api/state"))["can_seed"], false);
  EXPECT_EQ(body(s.post("/api/channel/seed"))["error"], "there is no client in " + dev.string() + " to copy from");

  writeText(dev / "Wow.exe", "exe");
  writeText(dev / "Data" / "common.MPQ", "common");
  writeText(dev / "Logs" / "Combat.txt", "theirs");
  s.server->settingsSaved();  // the offer is looked at again after a change
  json st = body(s.get("/api/state"));
  EXPECT_EQ(st["can_seed"], true);
  EXPECT_EQ(st["seed_from"], dev.string());

  json started = body(s.post("/api/channel/seed"));
  EXPECT_EQ(started, (json{{"ok", true}, {"from", dev.string()}, {"to", live}}));
  ASSERT_TRUE(testkit::eventually([&] { return !s.downloader->running(); }, 30s));
  EXPECT_EQ(s.downloader->snapshot().phase, "Copied");
  EXPECT_EQ(testkit::readText(fs::path(live) / "Data" / "common.MPQ"), "common");
  EXPECT_FALSE(fs::exists(fs::path(live) / "Logs"));

  // Now both folders hold a client: the offer goes, and a second copy is refused by the copy.
  s.server->settingsSaved();
  EXPECT_EQ(body(s.get("/api/state"))["can_seed"], false);
}

TEST(ChannelApiTest, OneSharedFolderHasNothingToCopy) {
  testkit::RunningServer s;
  json r = body(s.post("/api/channel/seed"));
  EXPECT_EQ(r, (json{{"ok", false}, {"error", "the two channels share one folder, so there is nothing to copy"}}));
  json st = body(s.get("/api/state"));
  EXPECT_EQ(st["can_seed"], false);
  EXPECT_EQ(st["seed_from"], "");
}

}  // namespace
}  // namespace korval
