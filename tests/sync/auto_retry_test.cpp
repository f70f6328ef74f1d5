// Retrying a download by itself after the realm's server could not be reached: the schedule,
// the bookkeeping on given times, the retry task, and a whole outage of the test realm.
#include "sync/auto_retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/realm_fixture.h"
#include "sync/config_target.h"
#include "sync/part_bytes.h"
#include "sync/sync_support.h"

using namespace korval;
using namespace korval::testkit;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

namespace {

TEST(RetrySchedule, PausesDoubleFromTenSecondsToHalfAnHour) {
  RetrySchedule s;
  const std::pair<int, ms> cases[] = {{1, 10s}, {2, 20s}, {3, 40s}, {4, 80s}, {8, 1280s}, {9, 30min}, {60, 30min}};
  for (auto [n, pause] : cases) EXPECT_EQ(s.pauseBefore(n), pause) << "retry " << n;
}

TEST(RetryState, CountsDownAndGoesAtOnceWhenHurried) {
  using T = RetryState::Clock::time_point;
  const T t0{};
  RetryState state;
  EXPECT_FALSE(state.engaged());
  EXPECT_FALSE(state.hurry(t0));  // nothing waits

  state.failed(t0);
  state.explained({"realm", "The realm is offline."});
  auto v = state.view(t0 + 2500ms);
  EXPECT_TRUE(v.waiting);
  EXPECT_EQ(v.secondsLeft, 8);  // rounded up
  EXPECT_EQ(v.tries, 1);
  EXPECT_EQ(v.message, "The realm is offline.");
  EXPECT_FALSE(state.dueBy(t0 + 9s));
  EXPECT_TRUE(state.dueBy(t0 + 10s));

  // The second failure waits twice as long, and keeps the last explanation until a new one.
  state.started();
  EXPECT_FALSE(state.waiting());
  state.failed(t0 + 12s);
  EXPECT_EQ(state.view(t0 + 12s).secondsLeft, 20);
  EXPECT_EQ(state.view(t0 + 12s).cause, "realm");
  EXPECT_TRUE(state.hurry(t0 + 13s));
  EXPECT_TRUE(state.dueBy(t0 + 13s));

  state.clear();
  EXPECT_FALSE(state.engaged());
  EXPECT_EQ(state.view(t0).cause, "");
}

ChainEnd unreachable() {
  return {.kind = "update", .result = fail(Error::wrap("Data/x.MPQ", Error("Couldn't connect", Error::Kind::Unreachable)))};
}

TEST(AutoRetry, OnlyAServerOutOfReachIsRetriedAndCancelEndsIt) {
  std::atomic<int> restarts{0};
  AutoRetry retry({.restart = [&](bool) -> Status { ++restarts; return {}; },
                   .diagnose = [] { return Interruption{"network", "offline"}; }},
                  {.first = 1h, .longest = 8h});
  // A failure of another kind, a cancel, or a chain the player did not start: no retry.
  retry.playerStarting(false);
  retry.chainEnded({.kind = "update", .result = fail("checksum mismatch — the download was corrupted")});
  EXPECT_FALSE(retry.view().waiting);
  retry.playerStarting(false);
  retry.chainEnded({.kind = "update", .result = fail(Error::cancelled())});
  EXPECT_FALSE(retry.view().waiting);
  retry.chainEnded(unreachable());
  EXPECT_FALSE(retry.view().waiting);
  retry.playerStarting(false);
  retry.playerStartRefused();
  retry.chainEnded(unreachable());
  EXPECT_FALSE(retry.view().waiting);

  retry.playerStarting(false);
  retry.chainEnded(unreachable());
  EXPECT_TRUE(retry.view().waiting);
  EXPECT_EQ(retry.view().secondsLeft, 3600);
  EXPECT_TRUE(retry.cancel());
  EXPECT_FALSE(retry.view().waiting);
  EXPECT_FALSE(retry.retryNow());
  EXPECT_EQ(restarts, 0);
}

TEST(AutoRetry, TheTaskExplainsTheStopAndStartsAgainWhenDue) {
  std::atomic<int> restarts{0};
  AutoRetry* self = nullptr;
  // Each restart "fails" at once the same way, as a realm that stays away would.
  AutoRetry retry({.restart =
                       [&](bool deep) -> Status {
                         EXPECT_TRUE(deep);
                         ++restarts;
                         self->chainEnded(unreachable());
                         return {};
                       },
                   .diagnose = [] { return Interruption{"realm", "The realm is offline."}; }},
                  {.first = 1ms, .longest = 4ms});
  self = &retry;
  TaskGroup tasks;
  tasks.spawn([&](std::stop_token stop) { retry.run(stop); });
  retry.playerStarting(true);
  retry.chainEnded(unreachable());
  EXPECT_TRUE(eventually([&] { return restarts >= 3 && retry.view().message == "The realm is offline."; }));
  EXPECT_GE(retry.view().tries, 3);
  retry.cancel();
  tasks.stop();
}

TEST(AutoRetry, ATryStartsTheRunOnlyOnceTheServerAnswersAlsoWhenThePlayerAsks) {
  std::atomic<int> restarts{0};
  std::atomic<bool> answers{false};
  AutoRetry retry({.restart = [&](bool) -> Status { ++restarts; return {}; },
                   .diagnose = [] { return Interruption{"network", "offline"}; },
                   .serverAnswers = [&] { return answers.load(); }},
                  {.first = 1h, .longest = 8h});
  TaskGroup tasks;
  tasks.spawn([&](std::stop_token stop) { retry.run(stop); });
  retry.playerStarting(false);
  retry.chainEnded(unreachable());
  // "Retry now" while the server is silent: the try fails without a run, so the stopped run and
  // its progress stay as they are, and the next pause follows.
  for (int tries = 2; tries <= 3; ++tries) {
    ASSERT_TRUE(eventually([&] { return retry.view().waiting && retry.view().secondsLeft > 0; }));
    ASSERT_TRUE(retry.retryNow());
    EXPECT_TRUE(eventually([&] { return retry.view().tries == tries && retry.view().waiting; }));
  }
  EXPECT_EQ(restarts, 0);
  answers = true;
  ASSERT_TRUE(retry.retryNow());
  EXPECT_TRUE(eventually([&] { return restarts == 1; }));
  EXPECT_FALSE(retry.cancel()) << "the run is going; no retry waits";
  tasks.stop();
}

// A client whose largest file is downloaded in spans, from a realm that goes away.
class RealmOutageTest : public RealmTest {
 protected:
  DevRealmOptions realmOptions() const override { return {.clientSize = 96 << 20}; }
};

TEST_F(RealmOutageTest, TheDownloadWaitsForTheRealmAndResumesFromItsParts) {
  SyncFixture fx;
  fx.set([&](ConfigData& d) { d.manifestUrl = realm->manifestUrl(); });
  auto manifest = fetchManifest(realm->manifestUrl());
  ASSERT_TRUE(manifest) << manifest.error().text();
  Downloader dl(targetSourceOf(*fx.cfg));
  dl.setTiming({.stall = 10s, .retryStep = 10ms});
  // A pause of an hour: only the realm coming back starts the run again here.
  AutoRetry retry({.restart = [&](bool) -> Status { return dl.runChain({SyncJob{}}) ? Status{} : fail("already running"); },
                   .diagnose = [] { return Interruption{"realm", "The realm is offline."}; }},
                  {.first = 1h, .longest = 8h});
  dl.setAfterSync([&](const ChainEnd& end) { retry.chainEnded(end); });
  TaskGroup tasks;
  tasks.spawn([&](std::stop_token stop) { retry.run(stop); });

  ASSERT_TRUE(realm->addFault({{"kind", "rate"}, {"value", 4 << 20}}));
  retry.playerStarting(false);
  ASSERT_TRUE(dl.runChain({SyncJob{}}));
  ASSERT_TRUE(eventually([&] { return dl.snapshot().bytesDone > (24 << 20); }));
  realm->stop();
  ASSERT_TRUE(eventually([&] { return retry.view().waiting && !retry.view().message.empty(); }, 60s));
  EXPECT_NE(dl.snapshot().err, "");
  int64_t toFetch = bytesToFetch(targetSourceOf(*fx.cfg)(), manifest->files);

  ASSERT_TRUE(realm->restart());
  retry.realmBack();
  ASSERT_TRUE(eventually([&] { return !retry.view().waiting && !dl.running() && dl.snapshot().done; }, 60s))
      << dl.snapshot().err;
  // The chain's end reaches the retry through the after-sync action, which runs after the
  // chain has ended.
  EXPECT_TRUE(eventually([&] { return retry.view().tries == 0; }));
  for (const auto& f : manifest->files) EXPECT_EQ(readText(fx.at(f.path)), readText(realm->clientDir() / f.path)) << f.path;
  // The realm sent only what the parts lacked (the range probe aside).
  auto log = realm->requests();
  ASSERT_TRUE(log) << log.error().text();
  int64_t sent = 0;
  for (const auto& r : *log)
    if (r.value("method", "") == "GET" && r.value("range", "") != "bytes=0-0") sent += r.value("sent", int64_t(0));
  EXPECT_LE(sent, toFetch + (1 << 20)) << "sent " << sent << " of " << toFetch;
  tasks.stop();
}

}  // namespace
