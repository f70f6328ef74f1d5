// The sync area of the API: install, repair and cancel over a real Downloader against the test
// realm.
#include <gtest/gtest.h>

#include "config/config.h"
#include "server/api/sync.h"
#include "support/eventually.h"
#include "support/log_marker.h"
#include "support/realm_fixture.h"
#include "sync/config_target.h"

namespace korval {
namespace {

using namespace std::chrono_literals;

class SyncApiTest : public testkit::RealmTest {
 protected:
  void SetUp() override {
    RealmTest::SetUp();
    std::filesystem::create_directories(dir / "state");
    cfg = loadConfigFrom(dir / "state" / "launcher.json");
    cfg->update([&](ConfigData& d) {
      d.installDir = (dir / "client").string();
      d.manifestUrl = realm->manifestUrl();
    });
    dl = std::make_unique<Downloader>(targetSourceOf(*cfg));
    dl->setTiming({.stall = 10s, .retryStep = 10ms});
  }
  void TearDown() override {
    dl.reset();
    RealmTest::TearDown();
  }
  Progress finish() {
    EXPECT_TRUE(testkit::eventually([&] { return !dl->running(); }, 60s));
    return dl->snapshot();
  }
  void fault(json rule) {
    auto st = realm->addFault(rule);
    ASSERT_TRUE(st) << st.error().text();
  }

  testkit::ScratchDir dir;
  std::unique_ptr<Config> cfg;
  std::unique_ptr<Downloader> dl;
};

TEST_F(SyncApiTest, InstallRepairAndCancelActions) {
  std::atomic<bool> gameRunning{true};
  SyncActionDeps deps{.gameIsRunning = [&] { return gameRunning.load(); }};
  EXPECT_EQ(startInstall(*cfg, *dl, deps).error().text(),
            "World of Warcraft is running — close the game before updating.");
  EXPECT_FALSE(dl->running());

  gameRunning = false;
  fault({{"kind", "rate"}, {"value", 1 << 20}, {"path", "/downloads/Wow.exe"}, {"times", 1}});
  testkit::LogMarker log;
  EXPECT_TRUE(startRepair(*cfg, *dl, deps));
  EXPECT_TRUE(log.contains("repair started — every file will be re-hashed, this takes a while"));
  EXPECT_EQ(startInstall(*cfg, *dl, deps).error().text(), "already running");
  Progress p = finish();
  EXPECT_EQ(p.phase, "Ready to play");
  EXPECT_TRUE(log.contains("repair finished in "));

  // The packs leg runs after the client leg; without packs it expands to nothing.
  EXPECT_TRUE(startInstall(*cfg, *dl, deps));
  EXPECT_EQ(finish().phase, "Ready to play");
}

TEST_F(SyncApiTest, CancelIsLogged) {
  testkit::LogMarker log;
  requestCancel(*dl);
  EXPECT_TRUE(log.contains("cancel requested"));
}

}  // namespace
}  // namespace korval
