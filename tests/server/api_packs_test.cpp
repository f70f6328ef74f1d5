// The pack endpoints and the install legs over a real Downloader against the test realm's
// packs: tick and untick, queueing behind a running install, hostile manifests, a pack that
// left the index, an index that cannot be read.
#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "base/text.h"
#include "server/server_support.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "support/log_marker.h"
#include "support/realm_fixture.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHdManifest = "/downloads/packs/hd-patch/manifest.json";

class PacksApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testkit::DevRealm::start({.args = {"--packs", testkit::hostPath(packs.path() / "p")}});
    ASSERT_TRUE(started) << started.error().text();
    realm = std::move(*started);
  }
  void startServer(std::vector<std::string> enabled = {}) {
    server = std::make_unique<testkit::RunningServer>([&](ConfigData& d) {
      d.manifestUrl = realm->manifestUrl();
      d.packIndexUrl = realm->packIndexUrl();
      d.enabledPacks = enabled;
    });
    fs::create_directories(client() / "Data");
  }
  fs::path client() { return server->dir.path() / "client"; }
  json post(const std::string& path, const json& body = json::object()) {
    auto r = server->post(path, body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  Progress idle() {
    EXPECT_TRUE(testkit::eventually([&] { return !server->downloader->running(); }, 60s));
    return server->downloader->snapshot();
  }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  testkit::ScratchDir packs;
  std::unique_ptr<testkit::DevRealm> realm;
  std::unique_ptr<testkit::RunningServer> server;
};

TEST_F(PacksApiTest, TickDownloadsAPackAndUntickRemovesExactlyItsFiles) {
  startServer();
  write(client() / "Data" / "patch-mine.MPQ", "the player's own");
  json list = post("/api/packs");
  ASSERT_EQ(list["packs"].size(), 2u) << list;
  EXPECT_FALSE(list.contains("ok"));
  EXPECT_EQ(list["packs"][1], json({{"id", "hd-patch"},
                                    {"name", "Sharper world textures"},
                                    {"description", "Higher-resolution ground and building textures."},
                                    {"size", 1 << 20},
                                    {"files", 2},
                                    {"manifest", "hd-patch/manifest.json"},
                                    {"enabled", false},
                                    {"installed", false}}));

  EXPECT_EQ(post("/api/packs/sync", {{"id", "hd-patch"}}), json({{"ok", true}, {"queued", false}}));
  Progress end = idle();
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(fs::file_size(client() / "Data" / "patch-K.MPQ"), 768u << 10);
  EXPECT_EQ(fs::file_size(client() / "Data" / "patch-L.MPQ"), 256u << 10);
  EXPECT_FALSE(fs::exists(client() / "dxgi.dll"));
  EXPECT_EQ(server->cfg->enabledPackIds(), std::vector<std::string>{"hd-patch"});
  EXPECT_EQ(loadConfigFrom(server->cfg->path())->enabledPackIds(), std::vector<std::string>{"hd-patch"});
  EXPECT_EQ(post("/api/packs")["packs"][1]["enabled"], true);
  EXPECT_EQ(post("/api/packs")["packs"][1]["installed"], true);

  // What is freed is what the pack delivered and was still there to delete.
  fs::remove(client() / "Data" / "patch-L.MPQ");
  testkit::LogMarker log;
  EXPECT_EQ(post("/api/packs/remove", {{"id", "hd-patch"}}),
            json({{"ok", true}, {"removed", "Sharper world textures"}, {"freed", 768 << 10}, {"freed_human", "768.0 KB"}}));
  EXPECT_TRUE(log.contains("removed content pack Sharper world textures — 768.0 KB freed"));
  EXPECT_FALSE(fs::exists(client() / "Data" / "patch-K.MPQ"));
  EXPECT_TRUE(fs::exists(client() / "Data" / "patch-mine.MPQ"));
  EXPECT_TRUE(server->cfg->enabledPackIds().empty());
  EXPECT_EQ(post("/api/packs")["packs"][1]["installed"], false);
}

TEST_F(PacksApiTest, TickWhileAnInstallRunsQueuesThePackBehindIt) {
  startServer();
  ASSERT_TRUE(realm->addFault({{"kind", "rate"}, {"value", 256 << 10}, {"path", "/downloads/Data/common.MPQ"}}));
  ASSERT_EQ(post("/api/install")["ok"], true);
  ASSERT_TRUE(server->downloader->running());
  testkit::LogMarker log;
  EXPECT_EQ(post("/api/packs/sync", {{"id", "dxvk"}}), json({{"ok", true}, {"queued", true}}));
  EXPECT_TRUE(log.contains("DXVK renderer queued — it will download when the current one finishes"));
  EXPECT_EQ(post("/api/packs/remove", {{"id", "dxvk"}}),
            json({{"ok", false}, {"error", "a sync is running — cancel or let it finish before removing a pack"}}));
  EXPECT_EQ(idle().err, "");
  EXPECT_TRUE(fs::exists(client() / "Wow.exe"));
  EXPECT_TRUE(fs::exists(client() / "dxgi.dll"));
  EXPECT_TRUE(fs::exists(client() / "dxvk.conf"));
}

// One bad pack never stops the others: it is logged and left out, as is an enabled pack the
// index no longer lists.
TEST_F(PacksApiTest, InstallAndRepairCarryTheEnabledPacks) {
  ASSERT_TRUE(realm->putDocument(kHdManifest, testkit::fixtureText("content/packs/manifest-traversal.json")));
  startServer({"retired", "hd-patch", "dxvk"});
  testkit::LogMarker log;
  ASSERT_EQ(post("/api/install")["ok"], true);
  EXPECT_EQ(idle().err, "");
  EXPECT_TRUE(fs::exists(client() / "Wow.exe"));
  EXPECT_TRUE(fs::exists(client() / "dxgi.dll"));
  EXPECT_FALSE(fs::exists(client() / "Data" / "patch-K.MPQ"));
  EXPECT_TRUE(log.contains("skipping content pack hd-patch: pack manifest names \"Data/../Wow.exe\""));
  EXPECT_TRUE(log.contains("content pack retired is enabled but is no longer in the index — nothing will sync "
                           "it; untick it to remove its files"));

  // A file of the pack's changed since (same size, other bytes) is the player's now: the repair
  // says so and leaves it, as it leaves the pack's other files.
  auto size = fs::file_size(client() / "dxgi.dll");
  write(client() / "dxgi.dll", std::string(size, 'x'));
  ASSERT_EQ(post("/api/repair")["ok"], true);
  EXPECT_EQ(idle().err, "");
  EXPECT_EQ(*readFile(client() / "dxgi.dll"), std::string(size, 'x'));
  EXPECT_TRUE(log.contains("skipping content pack dxvk: DXVK renderer would replace your own dxgi.dll"));

  // The retired pack is not in the index any more: unticking it cannot know its files.
  auto gone = server->post("/api/packs/remove", R"({"id": "retired"})");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "no such pack\n");
}

std::string pathRefusal(const std::string& path) {
  return "pack manifest names " + quote(path) +
         ", which is not one of the three approved client-root files and is outside Data/ — refusing the whole pack";
}

// A pack manifest with one path outside the pack path rule: nothing is downloaded, nothing
// deleted, and the error names the path. An absolute path fails the manifest's own checks first.
TEST_F(PacksApiTest, AHostileManifestIsRefusedWholeForSyncAndRemoval) {
  startServer();
  write(client() / "Wow.exe", "the player's client");
  const std::string absolute = "manifest refused: path must be relative: /Data/patch-K.MPQ";
  struct Case {
    std::string fixture, syncError;
  };
  for (const Case& c : {Case{"manifest-traversal.json", pathRefusal("Data/../Wow.exe")},
                        Case{"manifest-wow-exe.json", pathRefusal("Wow.exe")},
                        Case{"manifest-blank-prefix.json", pathRefusal(" Data/patch-K.MPQ")},
                        Case{"manifest-absolute.json", absolute}}) {
    SCOPED_TRACE(c.fixture);
    ASSERT_TRUE(realm->putDocument(kHdManifest, testkit::fixtureText("content/packs/" + c.fixture)));
    EXPECT_EQ(post("/api/packs/sync", {{"id", "hd-patch"}})["ok"], true);
    EXPECT_EQ(idle().err, c.syncError);
    write(client() / "Data" / "patch-K.MPQ", "kept");
    // Unticking deletes what the pack delivered: nothing.
    EXPECT_EQ(post("/api/packs/remove", {{"id", "hd-patch"}})["freed"], 0);
    EXPECT_EQ(*readFile(client() / "Wow.exe"), "the player's client");
    EXPECT_EQ(*readFile(client() / "Data" / "patch-K.MPQ"), "kept");
  }
}

// Unticking a pack that was never ticked, or one whose manifest the realm changed since, and
// ticking one that claims the client's archive or the player's own renderer: only what the
// pack delivered is ever deleted, and nothing of the client's or the player's is overwritten
// without the player's word.
TEST_F(PacksApiTest, APackTouchesOnlyWhatItDelivered) {
  startServer();
  write(client() / "d3d9.dll", "the player's dll");
  write(client() / "Data" / "patch-3.MPQ", "the client's archive");
  write(client() / "Data" / "patch-Z.MPQ", "the player's archive");
  auto untouched = [&] {
    EXPECT_EQ(*readFile(client() / "d3d9.dll"), "the player's dll");
    EXPECT_EQ(*readFile(client() / "Data" / "patch-3.MPQ"), "the client's archive");
    EXPECT_EQ(*readFile(client() / "Data" / "patch-Z.MPQ"), "the player's archive");
  };
  ASSERT_TRUE(realm->putDocument(kHdManifest, testkit::fixtureText("content/packs/manifest-claims-client.json")));
  EXPECT_EQ(post("/api/packs/remove", {{"id", "hd-patch"}}),
            json({{"ok", false}, {"error", "Sharper world textures is not ticked — nothing was removed."}}));
  EXPECT_EQ(post("/api/packs/sync", {{"id", "hd-patch"}}),
            json({{"ok", false},
                  {"error", "pack manifest names \"Data/patch-3.MPQ\", which the game client delivers — refusing the whole pack"}}));
  EXPECT_FALSE(server->downloader->running());
  untouched();

  // The player's own renderer: asked first, then kept in the backup folder and put back at the untick.
  write(packs.path() / "p" / "hd-patch" / "d3d9.dll", "test");
  ASSERT_TRUE(realm->putDocument(kHdManifest, testkit::fixtureText("content/packs/manifest-player-dll.json")));
  json asked = post("/api/packs/sync", {{"id", "hd-patch"}});
  EXPECT_EQ(asked["ok"], false);
  EXPECT_EQ(asked["confirm"], json({"d3d9.dll"}));
  EXPECT_EQ(asked["error"], "Sharper world textures would replace your own d3d9.dll — tick it again and confirm to keep "
                            "yours in the backup folder");
  untouched();
  EXPECT_EQ(post("/api/packs/sync", {{"id", "hd-patch"}, {"replace", {"d3d9.dll"}}}), json({{"ok", true}, {"queued", false}}));
  EXPECT_EQ(idle().err, "");
  EXPECT_EQ(*readFile(client() / "d3d9.dll"), "test");
  fs::path kept = server->cfg->path().parent_path() / "pack-backups" / "hd-patch" / "d3d9.dll";
  EXPECT_EQ(*readFile(kept), "the player's dll");

  // The realm republishes the pack with other files: the untick deletes what it delivered then.
  ASSERT_TRUE(realm->putDocument(kHdManifest, testkit::fixtureText("content/packs/manifest-republished.json")));
  json removed = post("/api/packs/remove", {{"id", "hd-patch"}});
  EXPECT_EQ(removed["ok"], true) << removed;
  EXPECT_EQ(removed["freed"], 4);
  EXPECT_EQ(removed["restored"], json({"d3d9.dll"}));
  untouched();
  EXPECT_FALSE(fs::exists(kept));
}

// A pack checks the room on the disk as an install does: a file no disk can hold is refused
// before anything is downloaded.
TEST_F(PacksApiTest, APackThatCannotFitIsRefusedBeforeDownloading) {
  startServer();
  ASSERT_TRUE(realm->putDocument(kHdManifest, testkit::fixtureText("content/packs/manifest-huge.json")));
  ASSERT_TRUE(realm->clearRequests());
  EXPECT_EQ(post("/api/packs/sync", {{"id", "hd-patch"}})["ok"], true);
  EXPECT_TRUE(idle().err.starts_with("Needs 8388608.0 TB, ")) << server->downloader->snapshot().err;
  auto files = realm->requests("/downloads/packs/hd-patch/files/Data/patch-K.MPQ");
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty()) << files->dump();
  EXPECT_FALSE(fs::exists(client() / "Data" / "patch-K.MPQ.part"));
}

TEST_F(PacksApiTest, RefusesUnknownPacksBadBodiesAndAnUnreadableIndex) {
  ASSERT_TRUE(realm->putDocument("/downloads/packs/index.json", testkit::fixtureText("content/packs/index-schema-2.json")));
  startServer();
  const std::string schema = "pack index schema 2 is not 1 — this launcher cannot read it";
  EXPECT_EQ(post("/api/packs"), json({{"error", schema}, {"packs", json::array()}}));
  struct Case {
    std::string path, body;
    int status;
    std::string reply;
  };
  for (const Case& c : {Case{"/api/packs/sync", R"({"id": "dxvk"})", 502, schema + "\n"},
                        Case{"/api/packs/remove", R"({"id": "dxvk"})", 502, schema + "\n"},
                        Case{"/api/packs/sync", R"({"id": 7})", 400, ""},
                        Case{"/api/packs/remove", "{", 400, ""}}) {
    auto r = server->post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    if (c.reply.empty()) EXPECT_TRUE(r.body.starts_with("bad JSON: ")) << r.body;
    else EXPECT_EQ(r.body, c.reply);
  }
  ASSERT_TRUE(realm->removeDocuments());
  for (const std::string path : {"/api/packs/sync", "/api/packs/remove"}) {
    auto r = server->post(path, R"({"id": "DXVK"})");  // ids are compared exactly
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "no such pack\n");
  }
  EXPECT_TRUE(server->cfg->enabledPackIds().empty());
}

}  // namespace
}  // namespace korval
