#include "sync/config_target.h"
#include "sync/plan.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "sync/sync_support.h"

using namespace korval;
using namespace korval::testkit;

namespace {

// A file of exactly size bytes (sparse: zeros), without writing them.
void sizedFile(const fs::path& path, int64_t size) {
  writeText(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

ManifestFile zeros(std::string path, int64_t size) {
  return entryFor(std::move(path), std::string(size_t(size), '\0'));
}

}  // namespace

TEST(HashFile, DigestsContentsInLowerCaseHex) {
  ScratchDir dir;
  writeText(dir.path() / "abc", "abc");
  auto h = hashFile(dir.path() / "abc");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(*h, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  std::string big = bytesOf((3 << 20) + 17, 5);  // more than one buffer, not a whole number of them
  writeText(dir.path() / "big", big);
  EXPECT_EQ(hashFile(dir.path() / "big").value(), sha256Hex(big));

  auto missing = hashFile(dir.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
}

TEST(SizeDiffNote, ExactBytesOnlyWhenTheHumanFormsReadAlike) {
  EXPECT_EQ(sizeDiffNote(1'999'999, 2'000'000), "wrong size — 1999999 bytes here, 2000000 published");
  EXPECT_EQ(sizeDiffNote(1000, 2000), "wrong size — 1000 B here, 2.0 KB published");
}

TEST(BuildPlan, FindsMissingAndOutdatedFilesWithReasons) {
  SyncFixture fx;
  std::string good = bytesOf(5000, 1), bad = bytesOf(5000, 2);
  writeText(fx.at("Data/good.MPQ"), good);
  writeText(fx.at("Data/changed.MPQ"), bad);
  writeText(fx.at("Data/short.MPQ"), good.substr(0, 1000));
  writeText(fx.at("Data/nearly.MPQ"), std::string(1'999'999, 'x'));
  writeText(fx.at("Data/unchecked.MPQ"), bad);

  Manifest m;
  m.files = {entryFor("Data/good.MPQ", good),      entryFor("Data/missing.MPQ", good),
             entryFor("Data/changed.MPQ", good),   entryFor("Data\\short.MPQ", std::string(2000, 'y')),
             zeros("Data/nearly.MPQ", 2'000'000),  entryFor("Data/unchecked.MPQ", good)};
  m.files[5].sha256.clear();  // callers may build manifests without checksums: size decides

  auto plan = buildPlan(syncTargetOf(*fx.cfg), m, false);
  ASSERT_TRUE(plan) << plan.error().text();
  ASSERT_EQ(plan->missing.size(), 1u);
  EXPECT_EQ(plan->missing[0].path, "Data/missing.MPQ");
  ASSERT_EQ(plan->outdated.size(), 3u);
  EXPECT_EQ(plan->outdated[0].path, "Data/changed.MPQ");
  EXPECT_EQ(plan->outdated[1].path, "Data\\short.MPQ");
  EXPECT_EQ(plan->outdated[2].path, "Data/nearly.MPQ");
  EXPECT_EQ(plan->totalSize, 5000 + 5000 + 2000 + 2'000'000);
  EXPECT_EQ(plan->reason("Data/missing.MPQ"), "not on disk");
  EXPECT_EQ(plan->reason("Data/changed.MPQ"), "contents do not match the published checksum");
  EXPECT_EQ(plan->reason("Data\\short.MPQ"), "wrong size — 1000 B here, 2.0 KB published");
  EXPECT_EQ(plan->reason("Data/nearly.MPQ"), "wrong size — 1999999 bytes here, 2000000 published");
  EXPECT_EQ(plan->reason("Data/good.MPQ"), "differs from the realm");
  EXPECT_FALSE(plan->empty());
  EXPECT_EQ(plan->broken(), 3u);  // missing, short, nearly: known without reading a byte

  // Looking at sizes alone finds the same broken files and reads no contents.
  auto sizes = buildSizePlan(syncTargetOf(*fx.cfg), m);
  ASSERT_TRUE(sizes) << sizes.error().text();
  ASSERT_EQ(sizes->missing.size(), 1u);
  ASSERT_EQ(sizes->outdated.size(), 2u);
  EXPECT_EQ(sizes->outdated[0].path, "Data\\short.MPQ");
  EXPECT_EQ(sizes->outdated[1].path, "Data/nearly.MPQ");
  EXPECT_EQ(sizes->broken(), 3u);
}

TEST(BuildPlan, QuickPlanTrustsTheSizeOfLargeFilesDeepPlanHashesThem) {
  SyncFixture fx;
  const int64_t large = kQuickHashLimit;  // 64 MiB: trusted by size in a quick plan
  sizedFile(fx.at("Data/large.MPQ"), large);
  sizedFile(fx.at("Data/small.MPQ"), 10 << 20);
  Manifest m;
  m.files = {zeros("Data/large.MPQ", large), zeros("Data/small.MPQ", 10 << 20)};
  m.files[0].sha256 = std::string(64, 'a');  // wrong contents for both
  m.files[1].sha256 = std::string(64, 'b');

  auto quick = buildPlan(syncTargetOf(*fx.cfg), m, false);
  ASSERT_TRUE(quick);
  ASSERT_EQ(quick->outdated.size(), 1u);
  EXPECT_EQ(quick->outdated[0].path, "Data/small.MPQ");

  auto deep = buildPlan(syncTargetOf(*fx.cfg), m, true);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->outdated.size(), 2u);
}

TEST(BuildPlan, ADeepPlanHashesInParallelAndReportsTheBytesHashed) {
  SyncFixture fx;
  Manifest m;
  int64_t total = 0;
  for (int i = 0; i < 8; ++i) {
    std::string path = "Data/f" + std::to_string(i) + ".MPQ";
    std::string contents = bytesOf(size_t(1 + i) << 20, uint32_t(i));
    m.files.push_back(entryFor(path, contents));
    // Every other file is damaged in place: same size, other bytes.
    writeText(fx.at(path), i % 2 ? bytesOf(contents.size(), 99) : contents);
    total += int64_t(contents.size());
  }
  std::vector<PlanStatus> calls;
  std::mutex mu;
  auto plan = buildPlan(syncTargetOf(*fx.cfg), m, true, {}, nullptr, [&](const PlanStatus& s) {
    std::lock_guard lock(mu);
    calls.push_back(s);
  });
  ASSERT_TRUE(plan) << plan.error().text();
  std::vector<std::string> outdated;
  for (const auto& f : plan->outdated) outdated.push_back(f.path);
  EXPECT_EQ(outdated, (std::vector<std::string>{"Data/f1.MPQ", "Data/f3.MPQ", "Data/f5.MPQ", "Data/f7.MPQ"}));
  EXPECT_EQ(plan->reason("Data/f3.MPQ"), "contents do not match the published checksum");

  // The bytes hashed only grow, up to all of them, and every file's check is counted.
  int64_t hashed = 0, most = 0;
  size_t checked = 0;
  for (const auto& c : calls) {
    if (c.toHash == 0) continue;
    EXPECT_EQ(c.toHash, total);
    EXPECT_GE(c.hashed, hashed);
    EXPECT_GE(c.checked, checked);
    hashed = c.hashed;
    checked = c.checked;
    most = std::max(most, c.hashed);
  }
  EXPECT_EQ(most, total);
  EXPECT_EQ(checked, 8u);
  EXPECT_EQ(calls.back(), (PlanStatus{8, 8}));
}

TEST(BuildPlan, DeliveredOptionalFilesStayDeletedUnlessALegAsksForThem) {
  SyncFixture fx;
  Manifest m;
  m.files = {entryFor("Data/patch-x.MPQ", "x"), entryFor("Data/patch-y.MPQ", "y")};
  m.files[0].optional = m.files[1].optional = true;
  fx.cfg->markDelivered({"Data/patch-x.MPQ"});

  auto plan = buildPlan(syncTargetOf(*fx.cfg), m, false);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->missing.size(), 1u);  // y was never delivered: planned like any file
  EXPECT_EQ(plan->missing[0].path, "Data/patch-y.MPQ");

  auto keepAll = [](const ManifestFile&) { return true; };
  auto filtered = buildPlan(syncTargetOf(*fx.cfg), m, false, keepAll);
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->missing.size(), 2u);
}

TEST(BuildPlan, ProgressSeesWholeManifestIndexesAndCancelStops) {
  SyncFixture fx;
  Manifest m;
  for (int i = 0; i < 10; ++i) m.files.push_back(entryFor("f" + std::to_string(i), "x"));
  std::vector<PlanStatus> calls;
  auto keep = [](const ManifestFile& f) { return f.path == "f5" || f.path == "f9"; };
  auto plan = buildPlan(syncTargetOf(*fx.cfg), m, false, keep, nullptr,
                        [&](const PlanStatus& s) { calls.push_back(s); });
  ASSERT_TRUE(plan);
  EXPECT_EQ(calls, (std::vector<PlanStatus>{{5, 10}, {9, 10}, {10, 10}}));
  EXPECT_EQ(plan->missing.size(), 2u);

  std::atomic<bool> cancel{true};
  auto cancelled = buildPlan(syncTargetOf(*fx.cfg), m, false, {}, &cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "cancelled");
  EXPECT_TRUE(cancelled.error().isCancelled());
}

namespace {

// A quick plan hashes every small file, also one the delivery record lists as delivered with
// the published bytes: a file damaged since then is found, whatever its times say.
TEST(BuildPlan, AQuickPlanHashesSmallFilesTheRecordListsAsDelivered) {
  SyncFixture fx;
  const std::string published = bytesOf(3000, 1);
  writeText(fx.at("Data/a.MPQ"), bytesOf(3000, 2));
  Manifest m;
  m.files = {entryFor("Data/a.MPQ", published)};
  fx.cfg->delivery().add(fx.cfg->clientDir(), "client", {"Data/a.MPQ", 3000, m.files[0].sha256});

  auto quick = buildPlan(syncTargetOf(*fx.cfg), m, false);
  ASSERT_TRUE(quick) << quick.error().text();
  ASSERT_EQ(quick->outdated.size(), 1u);
  EXPECT_EQ(quick->reason("Data/a.MPQ"), "contents do not match the published checksum");
}

// What a plan hashed and found right is handed back, for the record to adopt.
TEST(BuildPlan, ReportsTheFilesItHashedAndFoundRight) {
  SyncFixture fx;
  std::string good = bytesOf(2000, 1);
  writeText(fx.at("Data/good.MPQ"), good);
  writeText(fx.at("Data/bad.MPQ"), bytesOf(2000, 2));
  fs::create_symlink(fx.at("Data/good.MPQ"), fx.at("Data/linked.MPQ"));
  Manifest m;
  m.files = {entryFor("Data/bad.MPQ", good), entryFor("Data/good.MPQ", good), entryFor("Data/linked.MPQ", good)};

  auto plan = buildPlan(syncTargetOf(*fx.cfg), m, false);
  ASSERT_TRUE(plan) << plan.error().text();
  ASSERT_EQ(plan->hashedMatches.size(), 1u);  // a link holds the bytes but is not the launcher's file
  EXPECT_EQ(plan->hashedMatches[0], 1u);
}

}  // namespace

TEST(BuildPlan, AnEscapingPathEndsThePlan) {
  SyncFixture fx;
  Manifest m;  // built by hand: fetchManifest would have refused it
  m.files = {entryFor("Data/a", "a"), entryFor("../outside", "b")};
  auto plan = buildPlan(syncTargetOf(*fx.cfg), m, false);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(), "path escapes install dir: ../outside");
}

TEST(BuildPlan, SizesThatDoNotAddUpEndThePlan) {
  SyncFixture fx;
  Manifest m;  // built by hand: fetchManifest would have refused it
  m.files = {entryFor("Data/a", "a"), entryFor("Data/b", "b")};
  for (auto& f : m.files) f.size = INT64_MAX;  // neither is on disk: both are planned
  auto plan = buildPlan(syncTargetOf(*fx.cfg), m, false);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(),
            "the planned files add up to more than 9223372036854775807 bytes: the published sizes "
            "cannot be right");
}
