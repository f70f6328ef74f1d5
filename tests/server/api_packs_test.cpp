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
    auto started = testkit::DevRealm::start({.args = {"--packs", (packs.path() / "p").string()}});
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
                                    {"enabled", false}}));

  EXPECT_EQ(post("/api/packs/sync", {{"id", "hd-patch"}}), json({{"ok", true}, {"queued", false}}));
  Progress end = idle();
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(fs::file_size(client() / "Data" / "patch-K.MPQ"), 768u << 10);
  EXPECT_EQ(fs::file_size(client() / "Data" / "patch-L.MPQ"), 256u << 10);
  EXPECT_FALSE(fs::exists(client() / "dxgi.dll"));
  EXPECT_EQ(server->cfg->enabledPackIds(), std::vector<std::string>{"hd-patch"});
  EXPECT_EQ(loadConfigFrom(server->cfg->path())->enabledPackIds(), std::vector<std::string>{"hd-patch"});
  EXPECT_EQ(post("/api/packs")["packs"][1]["enabled"], true);

  // A file already gone still counts: what is freed is what the pack lists.
  fs::remove(client() / "Data" / "patch-L.MPQ");
  testkit::LogMarker log;
  EXPECT_EQ(post("/api/packs/remove", {{"id", "hd-patch"}}),
            json({{"ok", true}, {"removed", "Sharper world textures"}, {"freed", 1 << 20}, {"freed_human", "1.0 MB"}}));
  EXPECT_TRUE(log.contains("removed content pack Sharper world textures — 1.0 MB freed"));
  EXPECT_FALSE(fs::exists(client() / "Data" / "patch-K.MPQ"));
  EXPECT_TRUE(fs::exists(client() / "Data" / "patch-mine.MPQ"));
  EXPECT_TRUE(server->cfg->enabledPackIds().empty());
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

  // Same size, other bytes: only the repair's hashing finds it.
  auto size = fs::file_size(client() / "dxgi.dll");
  write(client() / "dxgi.dll", std::string(size, 'x'));
  ASSERT_EQ(post("/api/repair")["ok"], true);
  EXPECT_EQ(idle().err, "");
  EXPECT_NE(*readFile(client() / "dxgi.dll"), std::string(size, 'x'));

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
    std::string fixture, syncError, removeError;
  };
  const std::string refuseAll = "refusing to delete anything for this pack: ";
  for (const Case& c : {Case{"manifest-traversal.json", pathRefusal("Data/../Wow.exe"), refuseAll + pathRefusal("Data/../Wow.exe")},
                        Case{"manifest-wow-exe.json", pathRefusal("Wow.exe"), refuseAll + pathRefusal("Wow.exe")},
                        Case{"manifest-blank-prefix.json", pathRefusal(" Data/patch-K.MPQ"), refuseAll + pathRefusal(" Data/patch-K.MPQ")},
                        Case{"manifest-absolute.json", absolute, absolute}}) {
    SCOPED_TRACE(c.fixture);
    ASSERT_TRUE(realm->putDocument(kHdManifest, testkit::fixtureText("content/packs/" + c.fixture)));
    EXPECT_EQ(post("/api/packs/sync", {{"id", "hd-patch"}})["ok"], true);
    EXPECT_EQ(idle().err, c.syncError);
    write(client() / "Data" / "patch-K.MPQ", "kept");
    auto removed = server->post("/api/packs/remove", R"({"id": "hd-patch"})");
    EXPECT_EQ(removed.status, 500);
    EXPECT_EQ(removed.body, c.removeError + "\n");
    EXPECT_EQ(*readFile(client() / "Wow.exe"), "the player's client");
    EXPECT_EQ(*readFile(client() / "Data" / "patch-K.MPQ"), "kept");
  }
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
