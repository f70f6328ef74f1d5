/*
 * Drives the path from a cache sweep that met refusals to an elevated retry. offerElevatedRetry
 * decides whether a permit goes into an ElevationGrant, and retryElevated has to take that permit
 * before it calls the runner it was given. The simpler retry tests use a runner that only counts
 * its calls, which shows whether a refusal came before it. The last test puts elevateAndRun there
 * instead, with a child run in this process that reports back through a file in the state folder.
 */
#include "privileged/elevated_retry.h"

#include <gtest/gtest.h>

#include <sstream>

#include "privileged/elevated_child.h"
#include "privileged/elevate_platform.h"
#include "privileged/manual_clock.h"
#include "support/log_marker.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using namespace std::chrono_literals;
using testkit::LogMarker;
using testkit::ManualClock;
using testkit::ScratchDir;
using testkit::writeText;

TEST(CacheClear, OnlyRefusedFilesInAClientFolderOfferTheRetry) {
  ScratchDir s;
  writeText(s / "Client" / "Wow.exe", "MZ");
  fs::create_directories(s / "NoClient");
  const struct {
    const char* what;
    // The five numbers are files, bytes, locked, denied and failed: {0, 0, 0, 3, 0} is three
    // refusals, while {2, 10, 1, 0, 0} is 2 files of 10 bytes removed and one in use.
    CacheSweep sweep;
    fs::path folder;
    bool offered;
  } cases[] = {
      {"refused files", {0, 0, 0, 3, 0}, s / "Client", true},
      {"files in use only", {2, 10, 1, 0, 0}, s / "Client", false},
      {"refused, but no Wow.exe", {0, 0, 0, 3, 0}, s / "NoClient", false},
      {"refused, relative folder", {0, 0, 0, 3, 0}, "Client", false},
  };
  for (const auto& c : cases) {
    // Each case gets its own grant, so a permit left by one cannot satisfy the take of the next.
    ElevationGrant grant;
    EXPECT_EQ(offerElevatedRetry(c.sweep, c.folder.string(), grant), c.offered) << c.what;
    // The answer and the permit have to agree: an offer must have minted a permit for clearcache,
    // and a declined one must leave the grant empty.
    EXPECT_EQ(grant.take("clearcache"), c.offered) << c.what;
  }
}

TEST(CacheClear, ReplyHoldsTheSweepThenTheOffer) {
  // Without an offer the elevatable key is absent rather than false, which the exact text pins
  // down.
  EXPECT_EQ(dumpJSON(cacheSweepReply({2, 10, 1, 0, 0}, false), -1),
            R"({"bytes":10,"denied":0,"failed":0,"files":2,"locked":1,"op":"clearcache"})");
  EXPECT_EQ(cacheSweepReply({0, 0, 0, 3, 0}, true)["elevatable"], true);
}

struct RetryFixture {
  ScratchDir scratch;
  fs::path client = scratch / "Client";
  ManualClock clock;
  // clock must stay declared above grant: members are initialised in declaration order, and fn()
  // captures the clock's address. For the same reason the fixture must not be copied or moved.
  ElevationGrant grant{clock.fn()};
  int runs = 0;
  ElevationRunner runner = [this](std::string_view op, const fs::path&) {
    ++runs;
    return ElevationOutcome{std::string(op), true, false, true, "", std::nullopt, "Done here."};
  };
  RetryFixture() { writeText(client / "Wow.exe", "MZ"); }
  ElevationRequest request(bool syncRunning = false) {
    return {"clearcache", syncRunning, client.string(), scratch / "Korval"};
  }
};

const char* const kNothingRefused =
    "Nothing has been refused, so there is nothing to retry with administrator rights.";

TEST(ElevatedRetry, RunsOnceWithAFreshPermitAndLogsIt) {
  RetryFixture f;
  f.grant.mint("clearcache");
  LogMarker log;
  EXPECT_EQ(retryElevated(f.request(), f.grant, f.runner).message, "Done here.");
  EXPECT_EQ(f.runs, 1);
  EXPECT_EQ(log.since(), (std::vector<std::string>{
                             "retrying clearcache with administrator rights, at the player's request",
                             "elevated clearcache: Done here."}));
  // The permit was spent.
  EXPECT_EQ(retryElevated(f.request(), f.grant, f.runner).message, kNothingRefused);
  EXPECT_EQ(f.runs, 1);
}

TEST(ElevatedRetry, AnExpiredPermitIsNothingToRetry) {
  RetryFixture f;
  f.grant.mint("clearcache");
  // One second past the 300 s limit, so the answer is the same as if no permit had been minted.
  f.clock.now += 301s;
  ElevationOutcome o = retryElevated(f.request(), f.grant, f.runner);
  EXPECT_EQ(o.message, kNothingRefused);
  EXPECT_FALSE(o.attempted);
  EXPECT_EQ(f.runs, 0);
}

TEST(ElevatedRetry, ASyncKeepsThePermitForLater) {
  RetryFixture f;
  f.grant.mint("clearcache");
  // The sync check has to come before the permit is taken. This call leaves the permit in the
  // grant, so the next one runs without a new mint.
  EXPECT_EQ(retryElevated(f.request(true), f.grant, f.runner).message,
            "A sync is running — cancel or let it finish first.");
  EXPECT_EQ(retryElevated(f.request(), f.grant, f.runner).message, "Done here.");
  EXPECT_EQ(f.runs, 1);
}

TEST(ElevatedRetry, AFolderChangedSinceTheSweepIsRefusedBeforeAnyPrompt) {
  RetryFixture f;
  f.grant.mint("clearcache");
  ElevationRequest req = f.request();
  // The permit carries no folder, so the one in the request is checked at the retry itself.
  req.clientDir = "Games/WoW";
  ElevationOutcome o = retryElevated(req, f.grant, f.runner);
  EXPECT_EQ(o.error, "the configured install folder \"Games/WoW\" is not an absolute path");
  EXPECT_EQ(o.message, "The launcher will not clear a cache there: " + o.error);
  EXPECT_EQ(f.runs, 0);
  // Unlike a running sync, a bad folder is found after the permit was taken, so another try needs
  // a new mint.
  EXPECT_FALSE(f.grant.take("clearcache")) << "the permit is spent";
}

TEST(ElevatedRetry, TheWholeRoundTripThroughAChild) {
  // The launcher side and the child side meet only in the result file, as across processes.
  RetryFixture f;
  fs::path appData = f.scratch / "AppData";
  // The child is handed only the operation name, so it has to find the client folder through
  // install_dir in this file.
  writeText(appData / "Korval" / "launcher.json", json{{"install_dir", f.client.string()}}.dump());
  writeText(f.client / "Cache" / "WDB" / "a.wdb", "1234");
  std::ostringstream err;
  ElevatedChildHost childHost{[&]() -> Result<fs::path> { return appData; },
                              platform::checkOwnedByThisAccount, clearClientCache, &err};
  auto spawn = [&](const fs::path&, std::string_view op) {
    return ElevatedSpawn::ran(runElevatedChild(op, childHost));
  };
  ElevationRunner runner = [&](std::string_view op, const fs::path& stateDir) {
    return elevateAndRun(op, stateDir, spawn);
  };
  f.grant.mint("clearcache");
  ElevationRequest req = f.request();
  // This must be the folder the child derives from appData, or the launcher side would look for
  // the result where the child did not write it.
  req.stateDir = appData / "Korval";
  ElevationOutcome o = retryElevated(req, f.grant, runner);
  EXPECT_TRUE(o.ok) << o.error << err.str();
  EXPECT_EQ(o.message, "Cleared 1 cached file(s) with administrator rights.");
  // a.wdb holds the four characters 1234, hence 1 file and 4 bytes.
  EXPECT_EQ(o.sweep, (CacheSweep{1, 4, 0, 0, 0}));
  EXPECT_FALSE(fs::exists(req.stateDir / "elevated-result.json"));
}

}  // namespace
}  // namespace korval
