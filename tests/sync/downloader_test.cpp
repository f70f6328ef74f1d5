// Whole sync chains through the one Downloader against the test realm: install and repair,
// the queue behind a running chain, failures and cancellation, and the page's actions.
#include "sync/config_target.h"
#include "sync/downloader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "support/realm_fixture.h"
#include "sync/chunked.h"
#include "sync/part_bytes.h"
#include "sync/plan.h"
#include "sync/seed.h"
#include "sync/sync_support.h"
#include "sync/transfer.h"

using namespace korval;
using namespace korval::testkit;
using namespace std::chrono_literals;

namespace {

class DownloaderTest : public testkit::RealmTest {
 protected:
  void SetUp() override {
    RealmTest::SetUp();
    fx.set([&](ConfigData& d) { d.manifestUrl = realm->manifestUrl(); });
    dl = std::make_unique<Downloader>(targetSourceOf(*fx.cfg));
    dl->setTiming({.stall = 10s, .retryStep = 10ms});
    dl->setAfterSync([this](const ChainEnd&) { ++afterSyncRuns; });
    auto m = fetchManifest(realm->manifestUrl());
    ASSERT_TRUE(m) << m.error().text();
    manifest = *m;
  }
  void TearDown() override {
    dl.reset();
    RealmTest::TearDown();
  }

  // Waits for the chain to end (and its after-sync action to start) and returns the progress.
  Progress finish() {
    EXPECT_TRUE(eventually([&] { return !dl->running(); }, 60s));
    return dl->snapshot();
  }
  bool allFilesMatch() const {
    for (const auto& f : manifest.files)
      if (readText(fx.at(f.path)) != readText(realm->clientDir() / f.path)) return false;
    return true;
  }
  int64_t totalSize() const {
    int64_t n = 0;
    for (const auto& f : manifest.files) n += f.size;
    return n;
  }
  void fault(json rule) {
    auto st = realm->addFault(rule);
    ASSERT_TRUE(st) << st.error().text();
  }
  static SyncJob only(std::string path) {
    SyncJob job;
    job.keep = [path](const ManifestFile& f) { return f.path == path; };
    return job;
  }

  const ManifestFile& entry(std::string_view path) const {
    for (const auto& f : manifest.files)
      if (f.path == path) return f;
    throw std::runtime_error("no such entry");
  }

  SyncFixture fx;
  Manifest manifest;
  std::unique_ptr<Downloader> dl;
  std::atomic<int> afterSyncRuns{0};
};

// A client whose largest file is downloaded in spans.
class LargeClientTest : public DownloaderTest {
 protected:
  testkit::DevRealmOptions realmOptions() const override { return {.clientSize = 96 << 20}; }
};

// Four large files of 40 MiB each.
class LargeFilesTest : public DownloaderTest {
 protected:
  testkit::DevRealmOptions realmOptions() const override { return {.clientSize = 160 << 20, .files = 4}; }
};

TEST_F(DownloaderTest, InstallsTheClientThenFindsEverythingInPlace) {
  EXPECT_FALSE(dl->enqueue({SyncJob{}}));  // nothing runs: nothing is queued
  LogMarker log;
  ASSERT_TRUE(dl->runChain({SyncJob{}}));
  EXPECT_FALSE(dl->runChain({SyncJob{}}));
  Progress p = finish();
  EXPECT_TRUE(p.done);
  EXPECT_FALSE(p.active);
  EXPECT_EQ(p.phase, "Ready to play");
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.filesDone, 17);
  EXPECT_EQ(p.filesTotal, 17);
  EXPECT_EQ(p.bytesDone, totalSize());
  EXPECT_EQ(p.bytesTotal, totalSize());
  EXPECT_DOUBLE_EQ(p.currentPct, 100);
  EXPECT_TRUE(allFilesMatch());

  auto lines = log.since();
  const std::string total = humanBytes(totalSize());
  auto at = [&](std::string_view text) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.starts_with(text); }) - lines.begin();
  };
  auto checked = at("checked 17 files — 17 files to replace (" + total + ")");
  ASSERT_LT(checked, std::ptrdiff_t(lines.size()));
  // The eight largest files, largest first, then the rest counted.
  EXPECT_TRUE(lines[checked + 1].starts_with("  Data/common.MPQ — ")) << lines[checked + 1];
  EXPECT_TRUE(lines[checked + 1].ends_with(", not on disk"));
  EXPECT_EQ(lines[checked + 9], "  … and 9 files more");
  EXPECT_LT(at("replaced 17 files (" + total + ") in "), std::ptrdiff_t(lines.size()));
  EXPECT_LT(at("update finished in "), std::ptrdiff_t(lines.size()));
  EXPECT_TRUE(lines[at("update finished in ")].ends_with(" — replaced 17 files (" + total + ")"));

  // A repair hashes everything and finds nothing to do.
  ASSERT_TRUE(eventually([&] { return afterSyncRuns == 1; }));
  LogMarker again;
  ASSERT_TRUE(dl->runChain({SyncJob{.deep = true}}));
  p = finish();
  EXPECT_EQ(p.phase, "Ready to play");
  EXPECT_TRUE(again.contains("checked 17 files — everything matches the realm"));
  EXPECT_TRUE(again.contains(" — nothing needed replacing, every file matches the realm"));
  bool labelled = false;
  for (const auto& l : again.since()) labelled |= l.starts_with("repair finished in ");
  EXPECT_TRUE(labelled);
  EXPECT_TRUE(eventually([&] { return afterSyncRuns == 2; }));
}

// Every file a leg puts into place is recorded under the leg's source with its size and
// checksum. A pack or add-on leg replaces only a file recorded under its own source with its
// bytes unchanged; a file of the player's in its way stops the leg before anything is fetched.
TEST_F(DownloaderTest, ContentLegsReplaceOnlyWhatTheyDeliveredUnchanged) {
  const std::string dir = fx.cfg->clientDir();
  DeliveryRecord& record = fx.cfg->delivery();
  const ManifestFile& exe = entry("Wow.exe");
  SyncJob pack = only("Wow.exe");
  pack.deliveredBy = [](const ManifestFile&) { return std::string("pack:test"); };

  writeText(fx.at("Wow.exe"), "the player's own");
  ASSERT_TRUE(realm->clearRequests());
  ASSERT_TRUE(dl->runChain({pack}));
  EXPECT_EQ(finish().err, "Wow.exe is in the client folder but the launcher did not put it there (or it was changed "
                          "since) — it was left alone");
  EXPECT_EQ(readText(fx.at("Wow.exe")), "the player's own");
  EXPECT_TRUE(realm->requests("/downloads/Wow.exe")->empty());

  // Delivered by the pack and unchanged: replaced, and the record follows.
  record.add(dir, "pack:test", {"Wow.exe", int64_t(std::string("the player's own").size()), *hashFile(fx.at("Wow.exe"))});
  ASSERT_TRUE(dl->runChain({pack}));
  EXPECT_EQ(finish().err, "");
  EXPECT_EQ(readText(fx.at("Wow.exe")), readText(realm->clientDir() / "Wow.exe"));
  auto recorded = record.find(dir, "Wow.exe");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->file, (DeliveredFile{"Wow.exe", exe.size, toLower(exe.sha256)}));
  EXPECT_EQ(recorded->source, "pack:test");

  // The client leg records what it places and what it finds with the published bytes; the
  // record is on disk when the leg ends.
  ASSERT_TRUE(dl->runChain({SyncJob{}}));
  EXPECT_EQ(finish().err, "");
  DeliveryRecord saved(deliveryRecordPath(fx.cfg->path()));
  for (const auto& f : manifest.files) {
    auto e = saved.find(dir, f.path);
    ASSERT_TRUE(e) << f.path;
    EXPECT_EQ(e->source, f.path == "Wow.exe" ? "pack:test" : "client") << f.path;
  }
}

namespace {

// The client leg of install, repair and -sync: one manifest fetch and one plan serve both the
// check of the room on the disk and the download; a file damaged in place since the last run,
// its times left as they were, is found again and replaced.
TEST_F(DownloaderTest, TheClientLegPlansOnceChecksTheRoomAndFindsAChangedFile) {
  const SyncJob client{.clientLeg = true, .checkRoom = true};
  SyncJob tooLarge = client;
  auto huge = std::make_shared<Manifest>(manifest);
  huge->files.push_back({.path = "Data/huge.MPQ", .size = int64_t(1) << 60, .sha256 = std::string(64, 'a')});
  tooLarge.manifest = huge;
  ASSERT_TRUE(realm->clearRequests());
  ASSERT_TRUE(dl->runChain({tooLarge}));
  std::string refused = finish().err;
  EXPECT_TRUE(refused.starts_with("Needs 1048576.0 TB, ")) << refused;
  EXPECT_TRUE(realm->requests("/downloads/Wow.exe")->empty()) << "refused before anything is fetched";

  ASSERT_TRUE(realm->clearRequests());
  ASSERT_TRUE(dl->runChain({client}));
  EXPECT_EQ(finish().err, "");
  EXPECT_TRUE(allFilesMatch());
  EXPECT_EQ(realm->requests("/downloads/manifest.json")->size(), 1u);

  // Same size, other bytes, same modification time: hashed all the same, and replaced.
  const ManifestFile& exe = entry("Wow.exe");
  auto written = fs::last_write_time(fx.at("Wow.exe"));
  writeText(fx.at("Wow.exe"), bytesOf(size_t(exe.size), 77));
  fs::last_write_time(fx.at("Wow.exe"), written);
  ASSERT_TRUE(eventually([&] { return afterSyncRuns == 2; }));
  LogMarker log;
  ASSERT_TRUE(dl->runChain({client}));
  EXPECT_EQ(finish().err, "");
  EXPECT_TRUE(log.contains("checked 17 files — 1 file to replace ("));
  EXPECT_TRUE(allFilesMatch());
}

}  // namespace

TEST_F(DownloaderTest, JobsQueuedDuringAChainRunInIt) {
  fault({{"kind", "rate"}, {"value", 2 << 20}, {"path", "/downloads/Data/common.MPQ"}});
  LogMarker log;
  ASSERT_TRUE(dl->runChain({only("Data/common.MPQ")}));
  ASSERT_TRUE(dl->enqueue({only("Wow.exe"), only("Data/patch.MPQ")}));
  Progress p = finish();
  EXPECT_EQ(p.phase, "Ready to play");
  EXPECT_TRUE(log.contains("starting the download that was queued behind this one"));
  int64_t bytes = 0;
  for (const auto& f : manifest.files)
    if (f.path == "Data/common.MPQ" || f.path == "Wow.exe" || f.path == "Data/patch.MPQ") bytes += f.size;
  EXPECT_TRUE(log.contains(" — replaced 3 files (" + humanBytes(bytes) + ")"));
  EXPECT_TRUE(present(fx.at("Wow.exe")));
}

TEST_F(DownloaderTest, AFailedFileEndsTheChainDropsTheQueueAndTouchesNoGoodFile) {
  // A good file already in place, and one that the server refuses.
  const ManifestFile* good = nullptr;
  for (const auto& f : manifest.files)
    if (f.path == "Data/patch-2.MPQ") good = &f;
  ASSERT_NE(good, nullptr);
  writeText(fx.at(good->path), readText(realm->clientDir() / good->path));
  auto goodTime = fs::last_write_time(fx.at(good->path));
  fault({{"kind", "status"}, {"value", 500}, {"path", "/downloads/Data/patch.MPQ"}});
  fault({{"kind", "rate"}, {"value", 4 << 20}});  // the chain is still running when jobs queue

  for (int queued : {1, 3}) {
    SCOPED_TRACE(queued);
    LogMarker log;
    ASSERT_TRUE(dl->runChain({SyncJob{}}));
    ASSERT_TRUE(dl->enqueue(std::vector<SyncJob>(size_t(queued), SyncJob{})));
    Progress p = finish();
    EXPECT_EQ(p.err, "Data/patch.MPQ: HTTP 500");
    EXPECT_FALSE(p.active);
    EXPECT_FALSE(p.done);
    EXPECT_EQ(p.phase, "Downloading");  // left as it was
    EXPECT_TRUE(log.contains(queued == 1 ? "  1 download still queued was dropped"
                                    : "  3 downloads still queued were dropped"));
    EXPECT_TRUE(log.contains("update failed after "));
    EXPECT_TRUE(log.contains(": Data/patch.MPQ: HTTP 500"));
  }
  EXPECT_FALSE(present(fx.at("Data/patch.MPQ")));
  EXPECT_EQ(fs::last_write_time(fx.at(good->path)), goodTime);
  EXPECT_TRUE(eventually([&] { return afterSyncRuns == 2; }));
}

TEST_F(LargeClientTest, CancelStopsTheChainAndTheNextOneResumes) {
  fault({{"kind", "rate"}, {"value", 2 << 20}});
  LogMarker log;
  ASSERT_TRUE(dl->runChain({SyncJob{}}));
  ASSERT_TRUE(eventually([&] {
    return present(fx.at("Data/common.MPQ.part")) && dl->snapshot().bytesDone > (12 << 20);
  }));
  int64_t shown = dl->snapshot().bytesDone;
  dl->cancel();
  Progress p = finish();
  EXPECT_EQ(p.phase, "Cancelled");
  EXPECT_GE(p.bytesDone, shown);  // what arrived stays in the parts, and on the page
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.speedBps, 0);
  EXPECT_FALSE(p.done);
    EXPECT_TRUE(log.contains("update cancelled after "));
  EXPECT_FALSE(present(fx.at("Data/common.MPQ")));
  EXPECT_TRUE(present(fx.at("Data/common.MPQ.part")));

  // The cancel request does not outlive its chain; the next one picks up the spans.
  ASSERT_TRUE(realm->clearFaults());
  ASSERT_TRUE(realm->clearRequests());
  ASSERT_TRUE(dl->runChain({SyncJob{}}));
  p = finish();
  EXPECT_EQ(p.phase, "Ready to play");
  EXPECT_TRUE(allFilesMatch());
  // The spans already in place count towards the progress, though not towards the speed.
  EXPECT_EQ(p.bytesDone, p.bytesTotal);
  EXPECT_DOUBLE_EQ(p.currentPct, 100);
  auto asked = realm->requests("/downloads/Data/common.MPQ");
  ASSERT_TRUE(asked);
  auto plan = chunkPlan(entry("Data/common.MPQ").size, 29);
  int resumedSpans = 0;
  for (const auto& r : *asked) {
    std::string range = r.value("range", "");
    if (range == "bytes=0-0" || range.empty()) continue;
    bool fromPlanStart = false;
    for (const auto& s : plan) fromPlanStart |= range.starts_with(fmt::format("bytes={}-", s.start));
    if (!fromPlanStart) ++resumedSpans;
  }
  EXPECT_GT(resumedSpans, 0);
}

TEST_F(LargeClientTest, ARealmLostMidDownloadLeavesTheProgressThatIsOnDisk) {
  fault({{"kind", "rate"}, {"value", 4 << 20}});
  ASSERT_TRUE(dl->runChain({SyncJob{}}));
  ASSERT_TRUE(eventually([&] { return dl->snapshot().bytesDone > (24 << 20); }));
  int64_t before = dl->snapshot().bytesDone;

  // The realm goes away: the retries of the files in flight fail, and the bar never falls
  // below what the parts hold while they do.
  realm->stop();
  int64_t lowest = before;
  while (dl->running()) {
    lowest = std::min(lowest, dl->snapshot().bytesDone);
    std::this_thread::yield();
  }
  Progress p = finish();
  ASSERT_NE(p.err, "");
  EXPECT_GE(lowest, before);
  // Done is exactly what need not be fetched again.
  int64_t toFetch = bytesToFetch(targetSourceOf(*fx.cfg)(), manifest.files);
  EXPECT_EQ(p.bytesDone, totalSize() - toFetch);
  EXPECT_GT(toFetch, 0);

  // The next run starts where the parts are and ends at 100 %.
  ASSERT_TRUE(realm->restart());
  ASSERT_TRUE(dl->runChain({SyncJob{}}));
  p = finish();
  EXPECT_EQ(p.phase, "Ready to play") << p.err;
  EXPECT_EQ(p.bytesDone, p.bytesTotal);
  EXPECT_TRUE(allFilesMatch());
}

TEST_F(LargeFilesTest, SeveralLargeFilesShareTheConnectionBudget) {
  // 12 connections for 4 workers: every large file may have 9, but all of them together 12.
  fx.set([](ConfigData& d) {
    d.connections = 12;
    d.parallel = 4;
  });
  fault({{"kind", "rate"}, {"value", 4 << 20}});
  ASSERT_TRUE(dl->runChain({SyncJob{}}));
  size_t most = 0;
  while (dl->running()) {
    auto log = realm->requests();
    ASSERT_TRUE(log);
    size_t open = 0;
    for (const auto& r : *log)
      if (r.value("status", 0) == 206 && r.value("sent", int64_t(0)) < r.value("length", int64_t(0))) ++open;
    most = std::max(most, open);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(finish().phase, "Ready to play");
  EXPECT_TRUE(allFilesMatch());
  EXPECT_LE(most, 12u);
  EXPECT_GT(most, 4u);  // more than one connection per file
}

TEST_F(DownloaderTest, ALimitedDownloadIsHeldBackNotStalled) {
  // Four workers at 1 MB/s get a turn about once a second: a watchdog that counted the wait
  // for the limit as silence would end every transfer long before that.
  dl->setTiming({.stall = 400ms, .retryStep = 10ms});
  dl->setSpeedLimit(1 << 20);
  EXPECT_EQ(dl->snapshot().limitBps, 1 << 20);
  LogMarker log;
  ASSERT_TRUE(dl->runChain({SyncJob{}}));
  Progress p = finish();
  EXPECT_EQ(p.phase, "Ready to play") << p.err;
  EXPECT_FALSE(log.contains("retrying "));
  EXPECT_TRUE(allFilesMatch());
  EXPECT_TRUE(p.activeFiles.empty());
}

TEST_F(DownloaderTest, ExpandJobsRunInPlaceAndTheirErrorsEndTheChain) {
  std::atomic<int> expanded{0};
  SyncJob packs;
  packs.phase = "Checking content packs";
  packs.expand = [&]() -> Result<std::vector<SyncJob>> {
    ++expanded;
    return std::vector<SyncJob>{only("Wow.exe")};
  };
  ASSERT_TRUE(dl->runChain({only("Data/patch.MPQ"), packs}));
  EXPECT_EQ(finish().phase, "Ready to play");
  EXPECT_EQ(expanded, 1);
  EXPECT_TRUE(present(fx.at("Wow.exe")));

  packs.expand = []() -> Result<std::vector<SyncJob>> { return fail("cannot fetch the pack index: HTTP 404"); };
  ASSERT_TRUE(dl->runChain({packs}));
  EXPECT_EQ(dl->snapshot().phase, "Checking content packs");
  EXPECT_EQ(finish().err, "cannot fetch the pack index: HTTP 404");

  // A manifest that cannot be fetched ends the chain with the fetch's own message.
  ASSERT_TRUE(realm->putDocument("/downloads/manifest.json", "gone", 404));
  ASSERT_TRUE(dl->runChain({SyncJob{}}));
  EXPECT_EQ(finish().err, "update server returned HTTP 404");
}

// ---- seeding from the other install --------------------------------------------------------

TEST_F(DownloaderTest, ASeedFillsTheEmptyFolderAndDownloadsQueuedBehindItFollow) {
  fs::path from = fx.scratch / "dev";
  writeText(from / "Wow.exe", "the other build's exe");
  for (int i = 0; i < 20; ++i) writeText(from / "Data" / fmt::format("art-{:02}.MPQ", i), bytesOf(8 << 20, i));
  writeText(from / "Logs" / "Combat.txt", "theirs");
  writeText(from / "Data" / "half.MPQ.part", "half");
  LogMarker log;

  ASSERT_TRUE(runSeed(*dl, from, fx.client));
  EXPECT_FALSE(runSeed(*dl, from, fx.client));  // busy
  ASSERT_TRUE(dl->enqueue({only("Data/patch.MPQ")}));
  Progress p = finish();

  EXPECT_EQ(p.phase, "Ready to play") << p.err;
  EXPECT_TRUE(log.contains("copying 21 files ("));
  EXPECT_TRUE(log.contains("copied the client in "));
  EXPECT_TRUE(log.contains("starting the download that was queued behind this one"));
  EXPECT_EQ(readText(fx.at("Wow.exe")), "the other build's exe");
  EXPECT_EQ(readText(fx.at("Data/art-07.MPQ")), bytesOf(8 << 20, 7));
  EXPECT_EQ(readText(fx.at("Data/patch.MPQ")), readText(realm->clientDir() / "Data/patch.MPQ"));
  EXPECT_FALSE(fs::exists(fx.at("Logs")));
  EXPECT_FALSE(fs::exists(fx.at("Data/half.MPQ.part")));
}

TEST_F(DownloaderTest, ASeedNeverCopiesOverAClientAndACancelStopsBetweenFiles) {
  fs::path from = fx.scratch / "dev";
  writeText(from / "Wow.exe", "theirs");
  for (int i = 0; i < 400; ++i) writeText(from / "Interface" / "AddOns" / fmt::format("f{:03}.lua", i), "x");

  writeText(fx.at("Wow.exe"), "mine");
  {
    LogMarker log;
    ASSERT_TRUE(runSeed(*dl, from, fx.client));
    Progress p = finish();
    EXPECT_EQ(p.err, fx.client.string() + " already holds a client — nothing was copied");
    EXPECT_NE(p.phase, "Copied");
    EXPECT_TRUE(log.contains("copy failed after "));
    EXPECT_EQ(readText(fx.at("Wow.exe")), "mine");
  }

  fs::remove(fx.at("Wow.exe"));
  LogMarker log;
  ASSERT_TRUE(runSeed(*dl, from, fx.client));
  dl->cancel();
  Progress p = finish();
  EXPECT_EQ(p.phase, "Cancelled");
  EXPECT_TRUE(log.contains("copy cancelled after "));
  EXPECT_LT(p.filesDone, 401);
  for (const auto& e : fs::recursive_directory_iterator(fx.client))
    EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
}

// A folder inside the other (either way round, or reached through a link) is never copied:
// the walk would meet the copy being made (client/devsub/devsub/... after an interrupted one).
TEST_F(DownloaderTest, ASeedNeverCopiesAFolderIntoItself) {
  writeText(fx.at("Wow.exe"), "exe");
  writeText(fx.at("Data/common.MPQ"), "common");
  fs::create_directory_symlink(fx.client, fx.scratch / "client-link");
  const struct {
    fs::path from, to;
  } cases[] = {
      {fx.client, fx.client / "devsub"},
      {fx.scratch / "client-link", fx.client / "devsub"},
      {fx.client / "Data", fx.client},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.string() + " -> " + c.to.string());
    ASSERT_TRUE(runSeed(*dl, c.from, c.to));
    Progress p = finish();
    EXPECT_EQ(p.err, "refusing to copy " + c.from.string() + " into " + c.to.string() + ": one folder lies inside the other");
    EXPECT_FALSE(fs::exists(fx.client / "devsub"));
  }
}

TEST(Progress, StateDocumentKeysInOrder) {
  Progress p;
  p.active = true;
  p.phase = "Downloading";
  p.file = "Data/common.MPQ";
  p.filesDone = 1;
  p.filesTotal = 3;
  p.bytesDone = 512;
  p.bytesTotal = 1024;
  p.speedBps = 256.5;
  p.currentPct = 50;
  EXPECT_EQ(dumpJSON(p.toJSON(), -1),
            R"({"active":true,"phase":"Downloading","file":"Data/common.MPQ","files_done":1,)"
            R"("files_total":3,"bytes_done":512,"bytes_total":1024,"speed_bps":256.5,"done":false,"current_pct":50.0,)"
            R"("active_files":[],"eta_seconds":null,"eta_text":"","limit_bps":0,"files_left":0})");
  p.activeFiles = {"Data/common.MPQ", "Wow.exe"};
  p.etaSeconds = 125;
  p.eta = "about 2m5s left";
  p.limitBps = 2 << 20;
  EXPECT_NE(dumpJSON(p.toJSON(), -1).find(R"("active_files":["Data/common.MPQ","Wow.exe"],"eta_seconds":125.0,)"
                                          R"("eta_text":"about 2m5s left","limit_bps":2097152,"files_left":0})"),
            std::string::npos);
  p.err = "Data/x: HTTP 500";
  EXPECT_NE(dumpJSON(p.toJSON(), -1).find(R"("speed_bps":256.5,"error":"Data/x: HTTP 500","done":false)"),
            std::string::npos);
}

TEST(ConnectionBudget, WhatOneLargeFileGets) {
  struct Case {
    int connections, parallel, total, forFile;
  };
  const Case cases[] = {{32, 4, 32, 29}, {0, 4, 32, 29}, {-3, 1, 32, 32}, {100, 4, 48, 32},
                        {4, 4, 4, 1},    {48, 16, 48, 32}, {10, 0, 10, 10}};
  for (const auto& c : cases) {
    ConnectionLimits limits{.parallel = c.parallel, .connections = c.connections};
    EXPECT_EQ(limits.total(), c.total) << c.connections;
    EXPECT_EQ(limits.perFile(), c.forFile) << c.connections << "/" << c.parallel;
  }
}

TEST_F(DownloaderTest, AFullDiskGivesThePartsSpaceBackAndSaysWhatTheRestNeeds) {
  // A file system of 1 MiB for the client folder: the 4 MiB client cannot fit.
  if (::mount("tmpfs", fx.client.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "a small tmpfs for the client folder cannot be mounted (this needs root): "
                 << std::strerror(errno);
  struct Unmount {
    fs::path dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{fx.client};
  fx.set([](ConfigData& d) { d.parallel = 1; });  // one file at a time: one part when it fills up

  LogMarker log;
  ASSERT_TRUE(dl->runChain({SyncJob{}}));
  Progress p = finish();
  int64_t rest = 0;
  for (const auto& f : manifest.files)
    if (readText(fx.at(f.path)) != readText(realm->clientDir() / f.path)) rest += f.size;
  EXPECT_TRUE(p.err.starts_with(fmt::format(
      "the disk is full: the rest of the update needs {} of free space in {} (", humanBytes(rest),
      fx.client.string())))
      << p.err;
  EXPECT_NE(p.err.find("No space left on device"), std::string::npos) << p.err;
  for (const auto& e : fs::recursive_directory_iterator(fx.client))
    EXPECT_NE(e.path().extension(), ".part") << e.path();
  EXPECT_FALSE(log.contains("retrying"));
}

}  // namespace
