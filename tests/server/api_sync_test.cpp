// The sync area of the API: install, repair and cancel over a real Downloader against the test
// realm.
#include <gtest/gtest.h>

#include "config/config.h"
#include "server/api/sync.h"
#include "support/eventually.h"
#include "support/log_marker.h"
#include "support/realm_fixture.h"
#include "sync/auto_retry.h"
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

// The page's side of a realm lost during an install: the retry in the state document, "Retry
// now", Cancel, and the install that goes on once the realm is back.
TEST_F(SyncApiTest, ARealmLostDuringAnInstallWaitsInTheStateUntilRetriedOrCancelled) {
  // Shared with the after-sync action, which may outlive the test body.
  auto retry = std::make_shared<AutoRetry>(
      AutoRetry::Hooks{.restart = [this](bool) { return startInstall(*cfg, *dl); },
                       .diagnose = [] { return Interruption{"realm", "The realm is offline."}; }},
      RetrySchedule{.first = 1h, .longest = 8h});
  dl->setAfterSync([retry](const ChainEnd& end) { retry->chainEnded(end); });
  auto api = makeSyncApi(*cfg, *dl, {.retry = retry.get()});
  TaskGroup tasks;
  api->start(tasks);
  auto post = [&](std::string_view path) {
    for (auto& route : api->routes())
      if (route.path == path) {
        Reply res;
        route.handler(ApiRequest{}, res);
        return json::parse(res.body);
      }
    ADD_FAILURE() << "no route " << path;
    return json();
  };
  auto retryState = [&] {
    ordered_json st;
    api->addState(st);
    return st.contains("retry") ? json::parse(st["retry"].dump()) : json::object();
  };

  realm->stop();
  EXPECT_EQ(post("/api/install")["ok"], true);
  ASSERT_TRUE(testkit::eventually([&] { return retryState().value("cause", "") == "realm"; }));
  json r = retryState();
  EXPECT_EQ(r["waiting"], true);
  EXPECT_EQ(r["tries"], 1);
  EXPECT_EQ(r["message"], "The realm is offline.");
  EXPECT_GT(r["seconds_left"].get<int>(), 3000);

  // "Retry now" while the realm is still away: tried at once, and waiting again for longer.
  EXPECT_EQ(post("/api/retry")["ok"], true);
  ASSERT_TRUE(testkit::eventually([&] { return retryState().value("tries", 0) == 2 && retryState().value("waiting", false); }));
  EXPECT_GT(retryState()["seconds_left"].get<int>(), 7000);

  // Cancel ends the waiting as a cancelled run, not a failed one; nothing is left to retry.
  EXPECT_EQ(post("/api/cancel")["ok"], true);
  EXPECT_TRUE(retryState().empty());
  ordered_json st;
  api->addState(st);
  EXPECT_EQ(st["progress"]["phase"], "Cancelled");
  EXPECT_FALSE(st["progress"].contains("error")) << st["progress"].dump();
  EXPECT_EQ(post("/api/retry")["error"], "Nothing is waiting to be retried.");

  // Back again: the next install runs through and leaves no retry behind.
  ASSERT_TRUE(realm->restart());
  EXPECT_EQ(post("/api/install")["ok"], true);
  Progress p = finish();
  EXPECT_TRUE(p.done) << p.err;
  EXPECT_TRUE(retryState().empty());
  tasks.stop();
}

}  // namespace
}  // namespace korval
