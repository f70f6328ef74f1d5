// The channel area through the page's API: seeding (the offer in the state document, the
// refusals in the player's words, a copy that fills the empty folder), the developer folder
// choice, and the developer update panel's preview and selected install against the test realm.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "config/folder_path.h"
#include "base/text.h"
#include "server/server_support.h"
#include "support/eventually.h"
#include "support/log_marker.h"
#include "support/links.h"
#include "support/realm_fixture.h"
#include "sync/manifest.h"
#include "sync/plan.h"
#include "channel/stale.h"
#include "content/addonbundle.h"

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

// A developer folder kept inside the live one (from a configuration written before such a
// choice was refused): a copy would copy the folder into itself, so none starts.
TEST(ChannelApiTest, NoCopyBetweenFoldersOneInsideTheOther) {
  testkit::ScratchDir scratch;
  fs::path live = scratch / "client";
  testkit::RunningServer s([&](ConfigData& d) {
    d.channel = "dev";
    d.installDir = live.string();
    d.devInstallDir = (live / "devsub").string();
  });
  writeText(live / "Wow.exe", "exe");
  writeText(live / "Data" / "common.MPQ", "common");
  EXPECT_EQ(body(s.post("/api/channel/seed")),
            (json{{"ok", false},
                  {"error", "the live client's folder and the developer build's folder cannot lie one inside the other — choose two folders side by side"}}));
  EXPECT_FALSE(s.downloader->running());
  EXPECT_FALSE(fs::exists(live / "devsub"));
}

TEST(ChannelApiTest, OneSharedFolderHasNothingToCopy) {
  testkit::RunningServer s;
  json r = body(s.post("/api/channel/seed"));
  EXPECT_EQ(r, (json{{"ok", false}, {"error", "the two channels share one folder, so there is nothing to copy"}}));
  json st = body(s.get("/api/state"));
  EXPECT_EQ(st["can_seed"], false);
  EXPECT_EQ(st["seed_from"], "");
}

// The developer folder: refusals that change nothing, then a choice that is saved.
TEST(ChannelApiTest, DeveloperFolderChoice) {
  testkit::RunningServer s([](ConfigData& d) { d.channel = "dev"; });
  const std::string live = s.cfg->snapshot().installDir;
  testkit::writeText(s.dir / "a-file", "x");
  fs::create_directories(fs::path(live) / "Data");
  const std::string nested = "choose a folder beside the live client, not one inside its folder or holding it";
  struct Case {
    const char* what;
    json request;
    std::string error;
  };
  std::vector<Case> refusals = {
      {"relative", {{"separate", true}, {"path", "WoW-dev"}}, folderAsTyped("WoW-dev").error().text()},
      {"blank", {{"separate", true}, {"path", "  "}}, "choose an absolute developer folder path"},
      {"the live folder, other capitals and a trailing separator",
       {{"separate", true}, {"path", toUpperAscii(live) + "/"}}, "choose a different folder from the live client"},
      {"the live folder through a dot element", {{"separate", true}, {"path", live + "/./"}},
       "choose a different folder from the live client"},
      {"a file", {{"separate", true}, {"path", (s.dir / "a-file").string()}}, "choose an accessible folder, not a file"},
      {"inside the live folder", {{"separate", true}, {"path", live + "/dev"}}, nested},
      {"inside it in other capitals", {{"separate", true}, {"path", toUpperAscii(live) + "/Data/dev"}}, nested},
      {"holding the live folder", {{"separate", true}, {"path", fs::path(live).parent_path().string()}}, nested},
  };
  // Links only where this system makes them (not under Wine).
  if (testkit::plantSymlink(live, s.dir / "live-link"))
    refusals.push_back({"a link to the live folder", {{"separate", true}, {"path", (s.dir / "live-link").string()}},
                        "choose a different folder from the live client"});
  if (testkit::plantSymlink(fs::path(live) / "Data", s.dir / "live-data-link"))
    refusals.push_back(
        {"a link into the live folder", {{"separate", true}, {"path", (s.dir / "live-data-link").string()}}, nested});
  s.cfg->update([](ConfigData& d) { d.channelPaths = {"Data/dev.MPQ"}; });
  for (const auto& c : refusals) {
    EXPECT_EQ(body(s.post("/api/channel/folder", c.request.dump())), (json{{"ok", false}, {"error", c.error}})) << c.what;
  }
  EXPECT_EQ(s.cfg->snapshot().devInstallDir, "");

  // A folder that is not there yet is taken when its parent is writable; on the developer
  // channel the recorded paths of the shared folder go with the change.
  std::string chosen = (s.dir / "games" / "WoW-dev").string();
  json r = body(s.post("/api/channel/folder", json{{"separate", true}, {"path", " " + chosen + "/ "}}.dump()));
  EXPECT_EQ(r, (json{{"ok", true}, {"separate", true}, {"dir", chosen}}));
  EXPECT_EQ(s.cfg->snapshot().channelPaths, std::vector<std::string>{});
  EXPECT_NE(testkit::readText(s.cfg->path()).find("WoW-dev"), std::string::npos);
  EXPECT_EQ(body(s.get("/api/state"))["separate_dev_dir"], true);

  r = body(s.post("/api/channel/folder", R"({"separate": false})"));
  EXPECT_EQ(r["separate"], false);
  EXPECT_EQ(s.cfg->snapshot().devInstallDir, "");
  EXPECT_EQ(s.post("/api/channel/folder", "{").status, 400);
}

// The realm's live client, and a developer build beside it that changes two files, adds one,
// drops one and leaves the rest; the player's folder holds the live client with one file broken
// and one already in its developer version.
class DevUpdatePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testkit::DevRealm::start({.args = {"--addons", testkit::hostPath(bundle / "addons")}});
    ASSERT_TRUE(started) << started.error().text();
    realm = std::move(*started);
    auto live = fetchManifest(realm->manifestUrl());
    ASSERT_TRUE(live) << live.error().text();
    Manifest dev = *live;
    for (auto& f : dev.files) {
      if (f.path == "Data/patch.MPQ") publishDev(f, "dev/patch.MPQ", "developer patch");
      if (f.path == "Data/patch-2.MPQ") publishDev(f, "dev/patch-2.MPQ", "developer patch 2");
    }
    // One live file the developer build does not ship, and one it lists in another spelling.
    std::erase_if(dev.files, [](const ManifestFile& f) { return f.path == "Data/enUS/tos.txt"; });
    for (auto& f : dev.files)
      if (f.path == "Data/common.MPQ") f.path = "Data\\common.MPQ";
    ManifestFile only;
    only.path = "Data/dev-only.MPQ";
    publishDev(only, "dev/dev-only.MPQ", "only in the developer build");
    dev.files.push_back(only);
    ASSERT_TRUE(realm->putDocument("/downloads/manifest-dev.json", manifestToJSON(dev).dump()));

    server = std::make_unique<testkit::RunningServer>([&](ConfigData& d) {
      d.channel = "dev";
      d.manifestUrl = realm->manifestUrl();
      d.addonManifestUrl = realm->addonListUrl();
    });
    client = s().cfg->clientDir();
    fs::copy(realm->clientDir(), client, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove_all(fs::path(client) / "dev");
    testkit::writeText(fs::path(client) / "Data" / "common-2.MPQ", "broken");
    testkit::writeText(fs::path(client) / "Data" / "patch-2.MPQ", "developer patch 2");
  }

  // A developer version of entry f, served by the realm under /downloads/rel.
  void publishDev(ManifestFile& f, const std::string& rel, const std::string& text) {
    testkit::writeText(realm->clientDir() / rel, text);
    f.size = int64_t(text.size());
    f.sha256 = *hashFile(realm->clientDir() / rel);
    f.url = realm->fileUrl(rel);
  }

  testkit::RunningServer& s() { return *server; }
  std::string disk(const std::string& rel) { return testkit::readText(fs::path(client) / rel); }

  testkit::ScratchDir bundle;
  std::unique_ptr<testkit::DevRealm> realm;
  std::unique_ptr<testkit::RunningServer> server;
  std::string client;
};

TEST_F(DevUpdatePanel, PreviewSetsTheDeveloperBuildAgainstLive) {
  json r = body(s().post("/api/plan"));
  ASSERT_EQ(r["ok"], true) << r;
  // path, rank order: different versions, developer only, same in both, then up to date.
  struct Row {
    std::string path;
    bool missing, hasLive, liveSame, onLive, differs;
  } expected[] = {
      {"Data/patch.MPQ", false, true, false, true, true},
      {"Data/dev-only.MPQ", true, false, false, false, true},
      {"Data/common-2.MPQ", false, true, true, false, true},
      {"Data/patch-2.MPQ", false, true, false, false, false},
  };
  ASSERT_EQ(r["files"].size(), std::size(expected)) << r["files"];
  for (size_t i = 0; i < std::size(expected); ++i) {
    const json& row = r["files"][i];
    const Row& e = expected[i];
    EXPECT_EQ(row["path"], e.path);
    EXPECT_EQ(row["missing"], e.missing) << e.path;
    EXPECT_EQ(row["has_live"], e.hasLive) << e.path;
    EXPECT_EQ(row["live_same"], e.liveSame) << e.path;
    EXPECT_EQ(row["on_live"], e.onLive) << e.path;
    EXPECT_EQ(row["differs"], e.differs) << e.path;
    EXPECT_EQ(row["reason"].get<std::string>().empty(), !e.differs) << e.path;
  }
  EXPECT_EQ(r["channel"], "dev");
  EXPECT_EQ(r["outdated"], 3);
  EXPECT_EQ(r["swappable"], 2);
  EXPECT_EQ(r["total"], r["files"][0]["size"].get<int64_t>() + r["files"][1]["size"].get<int64_t>() +
                            r["files"][2]["size"].get<int64_t>());

  // On the live channel only the planned files, with no live columns.
  s().cfg->update([](ConfigData& d) { d.channel = "live"; });
  r = body(s().post("/api/plan"));
  ASSERT_EQ(r["files"].size(), 2u) << r;
  for (const auto& row : r["files"]) EXPECT_EQ(row["has_live"], false) << row;
  EXPECT_EQ(r["swappable"], 0);

  // From the live channel the switch is offered once the realm is seen to publish a developer
  // build.
  EXPECT_EQ(body(s().get("/api/state"))["channel_switchable"], false);
  s().startTasks();
  EXPECT_TRUE(testkit::eventually([&] { return body(s().get("/api/state"))["channel_switchable"] == true; }, 10s));
}

TEST_F(DevUpdatePanel, SelectedFilesInstallInTheChosenVersion) {
  EXPECT_EQ(body(s().post("/api/update/selected", R"({"paths": [], "from": "live"})")),
            (json{{"ok", false}, {"error", "nothing was selected"}}));

  // Live versions into the developer folder, paths spelled in other capitals.
  json r = body(s().post("/api/update/selected", R"({"paths": ["data/PATCH-2.mpq", "Data/common-2.MPQ"], "from": " LIVE "})"));
  EXPECT_EQ(r, (json{{"ok", true}, {"count", 2}, {"from", "live"}}));
  ASSERT_TRUE(testkit::eventually([&] { return !s().downloader->running(); }, 30s));
  EXPECT_EQ(s().downloader->snapshot().err, "");
  EXPECT_EQ(disk("Data/patch-2.MPQ"), testkit::readText(realm->clientDir() / "Data" / "patch-2.MPQ"));
  EXPECT_EQ(disk("Data/common-2.MPQ"), testkit::readText(realm->clientDir() / "Data" / "common-2.MPQ"));
  EXPECT_FALSE(fs::exists(fs::path(client) / "Data" / "dev-only.MPQ")) << "only the selected files";

  // The developer versions, queued behind a run that is slowed down.
  ASSERT_TRUE(realm->addFault({{"kind", "rate"}, {"path", "/downloads/dev/patch.MPQ"}, {"value", 4}}));
  r = body(s().post("/api/update/selected", R"({"paths": ["Data/patch.MPQ"], "from": "current"})"));
  EXPECT_EQ(r, (json{{"ok", true}, {"count", 1}, {"from", "developer build"}}));
  r = body(s().post("/api/update/selected", R"({"paths": ["Data/dev-only.MPQ"]})"));
  EXPECT_EQ(r, (json{{"ok", true}, {"queued", true}, {"count", 1}, {"from", "developer build"}}));
  ASSERT_TRUE(testkit::eventually([&] { return !s().downloader->running(); }, 60s));
  EXPECT_EQ(disk("Data/patch.MPQ"), "developer patch");
  EXPECT_EQ(disk("Data/dev-only.MPQ"), "only in the developer build");
}

TEST(ChannelSwitch, CapNamesShowsEightAndCountsTheRest) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("f" + std::to_string(i));
  auto capped = capNames(twelve, 8);
  ASSERT_EQ(capped.size(), 9u);
  EXPECT_EQ(capped[7], "f8");
  EXPECT_EQ(capped[8], "… and 4 files more");
  EXPECT_EQ(capNames({"a", "b"}, 8), (std::vector<std::string>{"a", "b"}));
}

// In the shared folder: live to developer removes exactly what only live shipped, and the way
// back uses the paths recorded at the first switch.
TEST_F(DevUpdatePanel, SwitchInTheSharedFolderRemovesOnlyTheOldBuildsFiles) {
  s().cfg->update([](ConfigData& d) { d.channel = "live"; });
  testkit::writeText(fs::path(client) / "Data" / "mine.MPQ", "the player's own");
  // A folder from before the record: the install finds the realm's own bytes and records them.
  ASSERT_EQ(body(s().post("/api/install"))["ok"], true);
  ASSERT_TRUE(testkit::eventually([&] { return !s().downloader->running(); }, 60s));
  ASSERT_EQ(s().downloader->snapshot().err, "");
  EXPECT_EQ(body(s().post("/api/channel", R"({"channel": "live"})")), (json{{"ok", true}, {"channel", "live"}, {"changed", false}}));

  json r = body(s().post("/api/channel", R"({"channel": " DEV "})"));
  EXPECT_EQ(r, (json{{"ok", true}, {"channel", "dev"}, {"changed", true}, {"syncing", true},
                     {"removed", {"Data/enUS/tos.txt"}}}));
  EXPECT_FALSE(fs::exists(fs::path(client) / "Data" / "enUS" / "tos.txt"));
  EXPECT_TRUE(fs::exists(fs::path(client) / "Data" / "common.MPQ")) << "listed by both, in another spelling";
  EXPECT_EQ(disk("Data/mine.MPQ"), "the player's own");
  std::vector<std::string> recorded = s().cfg->snapshot().channelPaths;
  EXPECT_NE(std::ranges::find(recorded, "Data/dev-only.MPQ"), recorded.end());
  // While the verification runs, a switch is refused; the same channel is not.
  EXPECT_EQ(body(s().post("/api/channel", R"({"channel": "dev"})"))["changed"], false);
  ASSERT_TRUE(testkit::eventually([&] { return !s().downloader->running(); }, 60s));
  EXPECT_EQ(s().downloader->snapshot().err, "");
  EXPECT_EQ(disk("Data/dev-only.MPQ"), "only in the developer build") << "the developer build verified";
  EXPECT_EQ(disk("Data/patch.MPQ"), "developer patch");

  // Back to live, with the developer manifest gone: the recorded paths say what it delivered.
  ASSERT_TRUE(realm->putDocument("/downloads/manifest-dev.json", "gone", 404));
  r = body(s().post("/api/channel", R"({"channel": "live"})"));
  EXPECT_EQ(r["removed"], json({"Data/dev-only.MPQ"}));
  EXPECT_EQ(s().cfg->snapshot().channel, "live");
  ASSERT_TRUE(testkit::eventually([&] { return !s().downloader->running(); }, 60s));
  EXPECT_EQ(disk("Data/patch.MPQ"), testkit::readText(realm->clientDir() / "Data" / "patch.MPQ"));
  EXPECT_TRUE(fs::exists(fs::path(client) / "Data" / "enUS" / "tos.txt"));
  EXPECT_EQ(disk("Data/mine.MPQ"), "the player's own");
}

// The add-ons follow the channel: those only the live list publishes go, with their emptied
// folders; what the player keeps in such a folder stays, and so does the folder then.
TEST_F(DevUpdatePanel, SwitchRemovesAddOnsOnlyTheOldChannelPublished) {
  s().cfg->update([](ConfigData& d) { d.channel = "live"; });
  auto live = fetchManifest(realm->addonListUrl());
  ASSERT_TRUE(live) << live.error().text();
  Manifest dev = *live;
  auto dropped = [](const ManifestFile& f) {
    return f.path.starts_with("Interface/AddOns/Auction Helper/") || f.path.starts_with("Interface/AddOns/QuestPing/");
  };
  std::erase_if(dev.files, dropped);
  ASSERT_TRUE(realm->putDocument("/addons/manifest-dev.json", manifestToJSON(dev).dump()));
  // The launcher installed every live add-on but QuestPing, which is a folder of the player's own.
  for (const auto& f : live->files) {
    testkit::writeText(fs::path(client) / f.path, "installed");
    if (!f.path.starts_with("Interface/AddOns/QuestPing/"))
      s().cfg->delivery().add(client, "addon:" + *addonFolder(f.path), {f.path, 9, *hashFile(fs::path(client) / f.path)});
  }
  testkit::writeText(fs::path(client) / "Interface" / "AddOns" / "Auction Helper" / "notes.txt", "the player's");

  ASSERT_EQ(body(s().post("/api/channel", R"({"channel": "dev"})"))["ok"], true);
  fs::path addons = fs::path(client) / "Interface" / "AddOns";
  EXPECT_EQ(testkit::readText(addons / "Auction Helper" / "notes.txt"), "the player's");
  EXPECT_FALSE(fs::exists(addons / "Auction Helper" / "Auction Helper.toc"));
  EXPECT_EQ(testkit::readText(addons / "QuestPing" / "QuestPing.toc"), "installed");
  EXPECT_TRUE(fs::exists(addons / "QuestPingData" / "QuestPingData.toc"));
  EXPECT_TRUE(fs::exists(addons / "KorvalCore"));
  ASSERT_TRUE(testkit::eventually([&] { return !s().downloader->running(); }, 60s));
}

// A first developer install in a folder of its own, beside the live client: what the two builds
// share is copied from the live folder, and only what differs is downloaded. The live folder's
// files that are not what its list says are not copied (one by its size, one by its checksum),
// nor is a file reached through a link.
TEST_F(DevUpdatePanel, FirstDeveloperInstallCopiesWhatTheLiveClientHolds) {
  fs::path devDir = s().dir / "dev-client";
  s().cfg->update([&](ConfigData& d) { d.devInstallDir = devDir.string(); });
  // Changed in the live folder without a change of size: only its checksum tells.
  std::string expansion = disk("Data/expansion.MPQ");
  expansion.replace(0, 7, "changed");
  testkit::writeText(fs::path(client) / "Data" / "expansion.MPQ", expansion);
  // The right bytes, but outside the live folder.
  fs::path outside = s().dir / "elsewhere" / "common.MPQ";
  testkit::writeText(outside, disk("Data/common.MPQ"));
  fs::remove(fs::path(client) / "Data" / "common.MPQ");
  if (!testkit::plantSymlink(outside, fs::path(client) / "Data" / "common.MPQ")) GTEST_SKIP() << testkit::kNoLinksHere;
  ASSERT_TRUE(realm->clearRequests());
  testkit::LogMarker logged;
  ASSERT_EQ(body(s().post("/api/install"))["ok"], true);
  ASSERT_TRUE(testkit::eventually([&] { return !s().downloader->running(); }, 60s));
  ASSERT_EQ(s().downloader->snapshot().err, "");

  auto log = realm->requests();
  ASSERT_TRUE(log) << log.error().text();
  std::set<std::string> fetched;
  for (const auto& r : *log)
    if (r["method"] == "GET" && r["path"].get<std::string>().starts_with("/downloads/") &&
        !r["path"].get<std::string>().ends_with(".json"))
      fetched.insert(r["path"]);
  EXPECT_EQ(fetched, (std::set<std::string>{"/downloads/dev/patch.MPQ", "/downloads/dev/patch-2.MPQ",
                                            "/downloads/dev/dev-only.MPQ", "/downloads/Data/common-2.MPQ",
                                            "/downloads/Data/expansion.MPQ", "/downloads/Data/common.MPQ"}));
  auto dev = fetchManifest(realm->url("/downloads/manifest-dev.json"));
  ASSERT_TRUE(dev) << dev.error().text();
  SyncTarget devTarget;
  devTarget.clientDir = devDir.string();
  auto plan = buildPlan(devTarget, *dev, /*deep=*/true);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_TRUE(plan->empty()) << "every file of the developer build in place, checked by its checksum";

  const int64_t copied = int64_t(dev->files.size()) - int64_t(fetched.size());
  EXPECT_TRUE(logged.contains(fmt::format("copied {} files (", copied))) << "one line for the leg";
  EXPECT_TRUE(logged.contains("from the live folder instead of downloading them"));
  EXPECT_TRUE(logged.contains("Data/expansion.MPQ is downloaded, not copied from the live folder"));
  EXPECT_FALSE(logged.contains("copied from the live folder did not pass its check")) << "checked before it is copied";
  EXPECT_TRUE(logged.contains("common.MPQ is downloaded, not copied from the live folder: refusing the link"));
  EXPECT_EQ(disk("Data/common-2.MPQ"), "broken") << "the live folder is only read";
  EXPECT_TRUE(fs::is_symlink(fs::path(client) / "Data" / "common.MPQ"));
}

TEST_F(DevUpdatePanel, SwitchRefusalsChangeNothing) {
  s().cfg->update([](ConfigData& d) { d.channel = "live"; });
  // A developer build that cannot be reached.
  ASSERT_TRUE(realm->putDocument("/downloads/manifest-dev.json", "gone", 404));
  json r = body(s().post("/api/channel", R"({"channel": "dev"})"));
  EXPECT_EQ(r["ok"], false);
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("could not reach the developer build channel: ")) << r;
  EXPECT_EQ(s().cfg->snapshot().channel, "live");
  EXPECT_TRUE(fs::exists(fs::path(client) / "Data" / "enUS" / "tos.txt"));
  EXPECT_EQ(s().post("/api/channel", "{").status, 400);
}

// With a folder of its own the switch only points at it; without a client there, nothing runs.
TEST_F(DevUpdatePanel, SwitchToASeparateFolderWithoutAClient) {
  s().cfg->update([&](ConfigData& d) {
    d.channel = "live";
    d.devInstallDir = (s().dir / "dev-client").string();
  });
  json r = body(s().post("/api/channel", R"({"channel": "dev"})"));
  EXPECT_EQ(r, (json{{"ok", true}, {"channel", "dev"}, {"changed", true}, {"syncing", false}}));
  EXPECT_FALSE(s().downloader->running());
  EXPECT_TRUE(fs::exists(fs::path(client) / "Data" / "enUS" / "tos.txt")) << "nothing removed from the live folder";
}

}  // namespace
}  // namespace korval
