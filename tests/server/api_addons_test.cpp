// The add-on endpoints and the add-on watch over a real Downloader against the test realm's
// bundle: list, install a selection, remove, the player's own add-ons, hostile names.
#include <gtest/gtest.h>

#include <fstream>

#include "base/text.h"
#include "server/server_support.h"
#include "support/eventually.h"
#include "support/log_marker.h"
#include "support/realm_fixture.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AddonsApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testkit::DevRealm::start({.args = {"--addons", testkit::hostPath(bundle.path() / "b")}});
    ASSERT_TRUE(started) << started.error().text();
    realm = std::move(*started);
  }
  void startServer(std::chrono::milliseconds watch = 300s) {
    server = std::make_unique<testkit::RunningServer>(
        [&](ConfigData& d) { d.addonManifestUrl = realm->addonListUrl(); }, watch);
    fs::create_directories(client());
    std::ofstream(client() / "Wow.exe") << "exe";
  }
  fs::path client() { return server->dir.path() / "client"; }
  fs::path addon(std::string_view name) { return client() / "Interface" / "AddOns" / name; }
  json post(const std::string& path, const json& body = json::object()) {
    auto r = server->post(path, body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  void idle() { ASSERT_TRUE(testkit::eventually([&] { return !server->downloader->running(); }, 30s)); }
  void userAddon() {
    fs::create_directories(addon("MyOwn"));
    std::ofstream(addon("MyOwn") / "MyOwn.toc") << "## Title: My Own\n";
    std::ofstream(addon("MyOwn") / "MyOwn.lua") << "print(1)\n";
  }

  testkit::ScratchDir bundle;
  std::unique_ptr<testkit::DevRealm> realm;
  std::unique_ptr<testkit::RunningServer> server;
};

TEST_F(AddonsApiTest, ListsGroupsInstallsASelectionAndRemovesItLeavingTheRest) {
  startServer();
  userAddon();
  json list = post("/api/addons");
  ASSERT_EQ(list["ok"], true) << list;
  std::vector<std::string> names;
  for (const auto& row : list["addons"]) names.push_back(row["name"]);
  // KorvalCore is required and never listed; dependants join their library's row.
  EXPECT_EQ(names, (std::vector<std::string>{"Auction Helper", "LibKorval", "QuestPing"}));
  EXPECT_EQ(list["addons"][1]["members"], json({"KorvalBags", "KorvalMeters", "LibKorval"}));
  EXPECT_EQ(list["addons"][1]["installed"], false);
  ASSERT_EQ(list["orphaned"].size(), 1u);
  EXPECT_EQ(list["orphaned"][0]["name"], "MyOwn");
  EXPECT_EQ(list["orphaned"][0]["title"], "My Own");
  EXPECT_FALSE(list["orphaned"][0].contains("was_published"));
  EXPECT_EQ(server->server->state()["addon_revision"], list["revision"]);

  json synced = post("/api/addons/sync", {{"addons", {"Auction Helper"}}});
  ASSERT_EQ(synced["ok"], true) << synced;
  idle();
  EXPECT_TRUE(fs::exists(addon("Auction Helper") / "Auction Helper.toc"));
  EXPECT_TRUE(fs::exists(addon("KorvalCore") / "KorvalCore.lua"));  // required ones come along
  EXPECT_FALSE(fs::exists(addon("LibKorval")));
  EXPECT_EQ(post("/api/addons")["addons"][0]["installed"], true);

  json removed = post("/api/addons/remove", {{"addons", {"Auction Helper"}}});
  EXPECT_EQ(removed, json({{"ok", true}, {"removed", 1}}));
  EXPECT_FALSE(fs::exists(addon("Auction Helper")));
  EXPECT_TRUE(fs::exists(addon("MyOwn") / "MyOwn.lua"));
  EXPECT_TRUE(fs::exists(addon("KorvalCore") / "KorvalCore.lua"));

  // Unpublished later, the folder the launcher installed reads as such, the player's own not.
  userAddon();
  fs::create_directories(addon("Gone"));
  server->cfg->markDelivered({"Interface/AddOns/Gone/Gone.lua"});
  list = post("/api/addons");
  ASSERT_EQ(list["orphaned"].size(), 2u);
  EXPECT_EQ(list["orphaned"][0]["name"], "Gone");
  EXPECT_EQ(list["orphaned"][0]["was_published"], true);
  EXPECT_FALSE(list["orphaned"][1].contains("was_published"));
}

TEST_F(AddonsApiTest, RefusedNamesChangeNothing) {
  startServer();
  userAddon();
  server->cfg->markDelivered({"Interface/AddOns/LibKorval/LibKorval.lua"});
  for (const std::string path : {"/api/addons/sync", "/api/addons/remove"}) {
    for (const std::string bad : {"../x", "..", "a/b", "C:", "MyOwn\\..\\.."}) {
      auto r = server->post(path, json({{"addons", {"MyOwn", "LibKorval", bad}}}).dump());
      EXPECT_EQ(r.status, 400) << path << " " << bad;
      EXPECT_EQ(r.body, quote(bad) + " is not an add-on name\n");
    }
  }
  EXPECT_TRUE(fs::exists(addon("MyOwn") / "MyOwn.lua"));
  EXPECT_TRUE(server->cfg->wasDelivered("Interface/AddOns/LibKorval/LibKorval.lua"));
  EXPECT_FALSE(server->downloader->running());
  EXPECT_EQ(server->post("/api/addons/sync", R"({"addons": "Foo"})").status, 400);
  EXPECT_EQ(post("/api/addons/sync", {{"addons", json::array()}})["error"], "no add-ons selected");
}

TEST_F(AddonsApiTest, SyncNeedsAnInstalledClientAndABundle) {
  startServer();
  fs::remove(client() / "Wow.exe");
  EXPECT_EQ(post("/api/addons/sync", {{"addons", {"LibKorval"}}})["error"],
            "install the game client first — add-ons go inside it");
  // A bundle the realm no longer serves: the list says why and nothing installed changes.
  userAddon();
  ASSERT_TRUE(realm->addFault({{"kind", "status"}, {"value", 410}, {"path", "/addons/manifest.json"}}));
  json list = post("/api/addons");
  EXPECT_EQ(list["ok"], false);
  EXPECT_EQ(list["error"], "update server returned HTTP 410");
  EXPECT_TRUE(fs::exists(addon("MyOwn") / "MyOwn.lua"));
}

TEST_F(AddonsApiTest, WatchKeepsManagedAddonsInStepAndLeavesTheOthers) {
  startServer(200ms);
  userAddon();
  // The launcher installed QuestPing once (the record lists it); its folder is empty now.
  server->cfg->delivery().add(server->cfg->clientDir(), "addon:QuestPing",
                              {"Interface/AddOns/QuestPing/QuestPing.lua", 1, std::string(64, '0')});
  fs::create_directories(addon("QuestPing"));
  // The player's own folder under the name of an optional add-on the realm publishes.
  fs::create_directories(addon("LibKorval"));
  testkit::writeText(addon("LibKorval") / "LibKorval.lua", "-- the player's own\n");
  testkit::LogMarker log;
  server->startTasks();
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(addon("QuestPing") / "QuestPing.lua"); }, 20s));
  idle();
  EXPECT_TRUE(log.contains("add-ons: installing KorvalCore (2 files, "));
  EXPECT_TRUE(log.contains("; updating QuestPing (2 files, "));
  EXPECT_TRUE(fs::exists(addon("KorvalCore") / "KorvalCore.toc"));
  EXPECT_FALSE(fs::exists(addon("QuestPingData")));  // optional, never installed
  EXPECT_FALSE(fs::exists(addon("LibKorval") / "LibKorval.toc"));

  std::ofstream(bundle.path() / "b" / "Interface" / "AddOns" / "QuestPing" / "QuestPing.lua", std::ios::app) << "-- v2\n";
  ASSERT_TRUE(realm->republishAddons());
  ASSERT_TRUE(log.waitFor("the add-on bundle was republished", 20s));
  ASSERT_TRUE(testkit::eventually([&] {
    std::ifstream in(addon("QuestPing") / "QuestPing.lua");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.ends_with("-- v2\n");
  }, 20s));
  // Said as it happened: nothing was repaired, and the republished add-on was updated.
  EXPECT_TRUE(log.contains("add-ons: updating QuestPing (1 file, "));
  EXPECT_TRUE(log.contains("add-on update finished in "));
  EXPECT_FALSE(log.contains("repair"));
  EXPECT_TRUE(fs::exists(addon("MyOwn") / "MyOwn.lua"));
  EXPECT_EQ(testkit::readText(addon("LibKorval") / "LibKorval.lua"), "-- the player's own\n");
  EXPECT_FALSE(fs::exists(addon("LibKorval") / "LibKorval.toc"));
}

// A player's first Install into an empty folder brings the required add-ons along, and the
// log calls it an install of what it fetched.
TEST_F(AddonsApiTest, FirstInstallBringsTheRequiredAddons) {
  server = std::make_unique<testkit::RunningServer>([&](ConfigData& d) {
    d.manifestUrl = realm->manifestUrl();
    d.addonManifestUrl = realm->addonListUrl();
  });
  testkit::LogMarker log;
  EXPECT_EQ(post("/api/install"), json({{"ok", true}}));
  idle();
  EXPECT_EQ(server->downloader->snapshot().phase, "Ready to play");
  EXPECT_TRUE(fs::exists(client() / "Wow.exe"));
  EXPECT_TRUE(fs::exists(addon("KorvalCore") / "KorvalCore.lua"));
  EXPECT_FALSE(fs::exists(addon("QuestPing")));  // optional: only when the player ticks it
  EXPECT_TRUE(log.contains("install finished in "));
  EXPECT_TRUE(log.contains(" — installed "));
  for (const auto& line : log.since()) {
    EXPECT_EQ(line.find("repair"), std::string::npos) << line;
    EXPECT_EQ(line.find("republished"), std::string::npos) << line;
  }
}

// A folder of the player's own under a published add-on's name: the list shows the clash, and
// installing that add-on is refused with a sentence; the folder is never replaced.
TEST_F(AddonsApiTest, APlayersFolderOfAPublishedNameIsShownAndLeftAlone) {
  startServer();
  fs::create_directories(addon("LibKorval"));
  testkit::writeText(addon("LibKorval") / "LibKorval.lua", "-- the player's own\n");
  json list = post("/api/addons");
  ASSERT_EQ(list["addons"][1]["name"], "LibKorval") << list;
  EXPECT_EQ(list["addons"][1]["clash"], json({"LibKorval"}));
  EXPECT_EQ(list["addons"][1]["installed"], false);
  EXPECT_FALSE(list["addons"][0].contains("clash"));
  EXPECT_EQ(post("/api/addons/sync", {{"addons", {"KorvalBags", "KorvalMeters", "LibKorval"}}}),
            json({{"ok", false},
                  {"error", "Interface/AddOns/LibKorval is a folder of your own, not one the launcher installed — it "
                            "was left alone. Rename or move it to install the realm's LibKorval."}}));
  EXPECT_FALSE(server->downloader->running());
  EXPECT_EQ(testkit::readText(addon("LibKorval") / "LibKorval.lua"), "-- the player's own\n");
  EXPECT_FALSE(fs::exists(addon("KorvalBags")));
}

}  // namespace
}  // namespace korval
