// The developer renderer end to end over the launcher's server and a real Downloader against
// the test realm's developer build: syncs install the chosen variant, the switch and its step
// back, the pin that survives a repair, and catalogues or downloads that must change nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "server/server_support.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "support/links.h"
#include "support/realm_fixture.h"
#include "sync/plan.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test runs against its own realm, serving a developer build from a scratch folder, and its
// own launcher server pointed at that realm's manifest. Requests go through the HTTP API; the
// results are read back from the DLL on disk, the downloader's snapshot and the saved config, so a
// reply that claims success is not enough to pass.
class RendererApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testkit::DevRealm::start({.args = {"--dev-dir", testkit::hostPath(dev.path() / "dev")}});
    ASSERT_TRUE(started) << started.error().text();
    realm = std::move(*started);
    startServer("dev");
  }
  // Callable again within a test: the new server replaces the old one while the realm stays up,
  // which is how the last test moves to the live channel.
  void startServer(const std::string& channel) {
    server = std::make_unique<testkit::RunningServer>([&](ConfigData& d) {
      d.manifestUrl = realm->manifestUrl();
      d.channel = channel;
    });
    // Some tests make downloads fail on purpose; a 10 ms retry step keeps them from sitting out
    // the usual waits.
    server->downloader->setTiming({.retryStep = 10ms});
  }
  fs::path dll() { return server->dir.path() / "client" / "realm.dll"; }
  fs::path backups() { return server->dir.path() / "state" / "renderer-backups"; }
  // On failure the error text comes back in parentheses. That can't equal a hash, so the
  // comparison fails with the reason in its message instead of dereferencing an empty result.
  std::string dllHash() {
    auto h = hashFile(dll());
    return h ? *h : "(" + h.error().text() + ")";
  }
  json get(const std::string& path) { return json::parse(server->get(path).body); }
  // A refusal also arrives with status 200 and "ok": false, so only the status is checked here and
  // callers compare the JSON. It doesn't wait for the sync that an accepted choice starts.
  json choose(const std::string& choice) {
    auto r = server->post("/api/renderer", json{{"choice", choice}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  // Runs an action that starts a chain and returns how it ended ("" when it succeeded).
  std::string ran(const std::string& path, const json& body = json::object()) {
    // "ok": true only says that the chain was started. What goes wrong inside it, such as a bad
    // catalogue or a failed download, shows up in the snapshot's err once the downloader has
    // stopped.
    auto r = server->post(path, body.dump());
    EXPECT_EQ(json::parse(r.body)["ok"], true) << path << ": " << r.body;
    EXPECT_TRUE(testkit::eventually([&] { return !server->downloader->running(); }, 60s));
    return server->downloader->snapshot().err;
  }
  // Asks the server anew on each call, so after republishRenderers it gives the new build's hash.
  // It needs a readable catalogue: without the entry, get<std::string> throws on the null value.
  std::string variantHash(const std::string& name) {
    return get("/api/renderers")["variants"][name]["sha256"].get<std::string>();
  }
  ConfigData saved() { return server->cfg->snapshot(); }

  // Members are destroyed in reverse order: the server goes first, then the realm it talks to,
  // then the folder the realm publishes from. Keep this order when adding members.
  testkit::ScratchDir dev;
  std::unique_ptr<testkit::DevRealm> realm;
  std::unique_ptr<testkit::RunningServer> server;
};

TEST_F(RendererApiTest, SwitchesStepsBackAndKeepsThePinnedDllThroughARepair) {
  // Read before anything is republished: further down, on12 still means the old build, while the
  // catalogue already names another.
  std::string d3d9 = variantHash("d3d9"), on12 = variantHash("on12");
  std::string clientDir = (server->dir.path() / "client").string();

  // Before any install there is nothing to keep and nothing to step back to.
  EXPECT_EQ(choose("on12"), json({{"ok", true}, {"syncing", true}}));
  // choose() is used above instead of ran() to compare the whole reply, so the wait for the chain
  // has to be done by hand.
  EXPECT_TRUE(testkit::eventually([&] { return !server->downloader->running(); }, 30s));
  EXPECT_EQ(server->downloader->snapshot().err, "");
  EXPECT_EQ(dllHash(), on12);
  EXPECT_EQ(saved().devRenderer, "on12");
  EXPECT_FALSE(saved().rendererRollback);
  // The step back is accepted as an action and fails only inside its chain, which is why ran()
  // sees "ok": true and then this error.
  EXPECT_EQ(ran("/api/renderer", {{"choice", "rollback"}}), "no rollback for this DEV folder");

  // A sync keeps the chosen variant in place of the manifest's own realm.dll.
  EXPECT_EQ(ran("/api/install"), "");
  EXPECT_EQ(dllHash(), on12);

  EXPECT_EQ(ran("/api/renderer", {{"choice", "d3d9"}}), "");
  EXPECT_EQ(dllHash(), d3d9);
  // The replaced DLL is kept under its own hash, so the rollback record's hash is enough to find
  // the file.
  EXPECT_TRUE(fs::exists(backups() / (on12 + ".dll")));
  EXPECT_EQ(saved().rendererRollback, (RendererRecord{clientDir, on12, "on12"}));

  // One step back restores on12 from the backup and pins it; a second one swaps back.
  EXPECT_EQ(ran("/api/renderer", {{"choice", "rollback"}}), "");
  EXPECT_EQ(dllHash(), on12);
  json list = get("/api/renderers");
  EXPECT_EQ(list["choice"], "on12");
  EXPECT_EQ(list["restored"], true);
  EXPECT_EQ(list["rollback"], true);
  EXPECT_EQ(saved().rendererPin, (RendererRecord{clientDir, on12, "on12"}));
  // The record now names the DLL just replaced, d3d9. That makes a step back its own inverse: on12
  // to d3d9 and back again, with no longer history.
  EXPECT_EQ(saved().rendererRollback, (RendererRecord{clientDir, d3d9, "d3d9"}));

  // A repair takes the pinned DLL from the backup folder, even after the catalogue changed.
  ASSERT_TRUE(realm->republishRenderers());
  // Empties the request log so that what it holds afterwards comes from the repair alone.
  ASSERT_TRUE(realm->clearRequests());
  fs::remove(dll());
  EXPECT_EQ(ran("/api/repair"), "");
  EXPECT_EQ(dllHash(), on12);
  // The hash alone proves the old build is back; the empty log also proves that the repair didn't
  // try the network first.
  auto fetched = realm->requests("/downloads/renderers/on12/realm.dll");
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(fetched->empty()) << *fetched;

  EXPECT_EQ(ran("/api/renderer", {{"choice", "rollback"}}), "");
  EXPECT_EQ(dllHash(), d3d9);
  EXPECT_EQ(saved().rendererPin, (RendererRecord{clientDir, d3d9, "d3d9"}));

  // A variant clears the pin; the republished build is now the one that syncs install.
  std::string newOn12 = variantHash("on12");
  // If republishing left the hash unchanged, the checks below couldn't tell the pinned build from
  // the new one.
  ASSERT_NE(newOn12, on12);
  EXPECT_EQ(ran("/api/renderer", {{"choice", "on12"}}), "");
  EXPECT_EQ(dllHash(), newOn12);
  EXPECT_FALSE(saved().rendererPin);
  EXPECT_EQ(get("/api/renderers")["restored"], false);
}

TEST_F(RendererApiTest, TheClientCheckSeesARepublishedVariant) {
  EXPECT_EQ(ran("/api/install"), "");
  // The first check sets the baseline: an empty result right after an install. Only the catalogue
  // changes before the second check, so the file it reports can come from nothing else.
  ASSERT_TRUE(server->clientCheck->verifyClientChecked());
  EXPECT_EQ(server->clientCheck->get(), "");
  ASSERT_TRUE(realm->republishRenderers());
  ASSERT_TRUE(server->clientCheck->verifyClientChecked());
  EXPECT_TRUE(server->clientCheck->get().starts_with("1 game file to update (realm.dll,"))
      << server->clientCheck->get();
}

TEST_F(RendererApiTest, AHostileCatalogueIsRefusedAndChangesNothing) {
  fs::create_directories(dll().parent_path());
  // Recognisable content in place of a real DLL: any write by a refused sync or switch would show
  // in the comparison below.
  std::ofstream(dll()) << "the DLL in place";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"catalog-other-host.json", "renderer download must use its publication host"},
      {"catalog-ftp.json", "renderer download must use its publication host"},
      {"catalog-not-hex-sha.json", "invalid d3d9 renderer metadata"},
      {"catalog-size-zero.json", "invalid d3d9 renderer metadata"},
      {"catalog-too-big.json", "invalid on12 renderer metadata"},
      {"catalog-schema-2.json", "unsupported renderer metadata"},
      {"catalog-missing-on12.json", "invalid on12 renderer metadata"},
  };
  // Server and DLL carry over from case to case. One catalogue error surfaces three ways: bare in
  // the list, behind "cannot resolve DEV renderer: " from an install, and bare again from a
  // switch.
  for (const auto& [fixture, want] : cases) {
    SCOPED_TRACE(fixture);
    ASSERT_TRUE(realm->putDocument("/downloads/dev-renderers.json",
                                   testkit::fixtureText("content/renderers/" + fixture)));
    json list = get("/api/renderers");
    EXPECT_EQ(list["ok"], false);
    EXPECT_EQ(list["available"], false);
    EXPECT_EQ(list["error"], want);
    EXPECT_EQ(ran("/api/install"), "cannot resolve DEV renderer: " + want);
    EXPECT_EQ(ran("/api/renderer", {{"choice", "on12"}}), want);
    EXPECT_EQ(readFile(dll()).value_or(""), "the DLL in place");
    // The choice must not be saved before the catalogue is accepted, or later installs would ask
    // for a variant that was never put in place.
    EXPECT_EQ(saved().devRenderer, "");
  }
}

TEST_F(RendererApiTest, AnUnpublishedCatalogueLeavesTheManifestsDllUntilAVariantIsChosen) {
  ASSERT_TRUE(realm->addFault({{"kind", "status"}, {"value", 404}, {"path", "/downloads/dev-renderers.json"}}));
  EXPECT_EQ(get("/api/renderers"), json({{"ok", false},
                                         {"available", false},
                                         {"error", "DEV renderer builds are not published"},
                                         {"rollback", false},
                                         {"restored", false}}));
  EXPECT_EQ(ran("/api/install"), "");
  EXPECT_EQ(dllHash(), *hashFile(dev.path() / "dev" / "realm.dll"));

  // Written straight into the config to get a sync with a choice already saved. The same 404 that
  // was harmless without a choice now stops the install, rather than silently putting the
  // manifest's DLL in place of the chosen one.
  server->cfg->update([](ConfigData& d) { d.devRenderer = "on12"; });
  EXPECT_EQ(ran("/api/install"), "cannot resolve DEV renderer: DEV renderer builds are not published");
}

TEST_F(RendererApiTest, AFailedSwitchLeavesTheDllAndTheChoiceAsTheyWere) {
  EXPECT_EQ(ran("/api/install"), "");
  std::string before = dllHash();
  ConfigData chosen = saved();
  // A download that does not match its checksum, then one the realm no longer has.
  for (const json& rule : {json{{"kind", "corrupt"}, {"value", 100}, {"path", "/downloads/renderers/on12/realm.dll"}},
                           json{{"kind", "status"}, {"value", 410}, {"path", "/downloads/renderers/on12/realm.dll"}}}) {
    SCOPED_TRACE(rule.dump());
    // Drops the previous rule first, so that the 410 case isn't answered by the corrupt download's
    // rule on the same path.
    ASSERT_TRUE(realm->clearFaults());
    ASSERT_TRUE(realm->addFault(rule));
    EXPECT_NE(ran("/api/renderer", {{"choice", "on12"}}), "");
    EXPECT_EQ(dllHash(), before);
    // Compares the whole config, so the pin and the rollback record are covered along with the
    // choice.
    EXPECT_EQ(saved(), chosen);
    for (const auto& entry : fs::directory_iterator(dll().parent_path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".renderer-")) << entry.path();
  }
}

// A realm.dll that leads to a file elsewhere: a switch and an update stop with a sentence,
// and the file elsewhere is neither copied into the backups nor changed.
TEST_F(RendererApiTest, ALinkedDllIsRefusedAndNothingIsReadThroughIt) {
  EXPECT_EQ(ran("/api/install"), "");
  fs::path outside = server->dir.path() / "outside" / "mine.dll";
  testkit::writeText(outside, "the player's own file");
  // The installed DLL has to go first, since a link can't be created over an existing file.
  fs::remove(dll());
  if (!testkit::plantSymlink(outside, dll())) GTEST_SKIP() << testkit::kNoLinksHere;
  ConfigData chosen = saved();
  const std::string sentence = dll().string() + " is a link to " + outside.string() +
                               " — the launcher neither reads nor replaces a renderer through a link; put the "
                               "DLL itself there and try again";
  EXPECT_EQ(ran("/api/renderer", {{"choice", "on12"}}), sentence);
  // The switch reports the sentence as it is; the repair puts the file's name in front.
  EXPECT_EQ(ran("/api/repair"), "realm.dll: " + sentence);
  EXPECT_TRUE(fs::is_symlink(dll()));
  EXPECT_EQ(testkit::readText(outside), "the player's own file");
  // With an error code the iterator doesn't throw if the backup folder was never created; it
  // equals the end and the loop is skipped.
  std::error_code ec;
  for (const auto& kept : fs::directory_iterator(backups(), ec))
    EXPECT_NE(testkit::readText(kept.path()), "the player's own file") << kept.path();
  EXPECT_EQ(saved(), chosen);
}

TEST_F(RendererApiTest, RefusesWhatItMustNotDo) {
  // Posted directly because choose() expects status 200 and JSON. An unknown name is a bad request
  // with a plain text body, unlike the refusals below, which depend on the launcher's state.
  auto bad = server->post("/api/renderer", R"({"choice":"vulkan"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "unknown renderer\n");

  server->gameRunning = true;
  EXPECT_EQ(choose("on12"), json({{"ok", false}, {"error", "Close World of Warcraft first."}}));
  server->gameRunning = false;

  EXPECT_EQ(ran("/api/install"), "");
  // Slows the DLL's download so that the chain is still running when the second choice arrives.
  ASSERT_TRUE(realm->addFault({{"kind", "rate"}, {"value", 16 << 10}, {"path", "/downloads/renderers/on12/realm.dll"}}));
  EXPECT_EQ(choose("on12")["ok"], true);
  EXPECT_EQ(choose("d3d9"), json({{"ok", false}, {"error", "A download is running. Let it finish first."}}));
  server->downloader->cancel();
  // The server is replaced next, so the cancelled chain is given time to end first.
  EXPECT_TRUE(testkit::eventually([&] { return !server->downloader->running(); }, 30s));

  // The live channel has none of it.
  startServer("live");
  EXPECT_EQ(get("/api/renderers"), json({{"ok", true}, {"available", false}}));
  EXPECT_EQ(choose("on12"), json({{"ok", false}, {"error", "Renderer selection is DEV only."}}));
}

}  // namespace
}  // namespace korval
