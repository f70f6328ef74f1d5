#include "client/disk_room.h"

#include <gtest/gtest.h>

#include "base/disk_space.h"
#include "client/client_support.h"
#include "sync/partfile.h"

using namespace korval;
using namespace korval::testkit;

namespace {

constexpr int64_t kMiB = 1 << 20;

ManifestFile planned(std::string path, int64_t size) { return ManifestFile{.path = std::move(path), .size = size}; }

}  // namespace

// A resumed download already holds part of its file: only the rest needs room. A chunked
// download's part file has the full length from the start but occupies only what arrived.
TEST(DiskRoom, PartFilesCountWhatTheyHoldOnDisk) {
  ScratchDir scratch;
  SyncTarget target{.clientDir = scratch.path().string()};
  Plan plan;
  plan.missing = {planned("Data/fresh.MPQ", kMiB), planned("Data/half.MPQ", kMiB), planned("Data/sparse.MPQ", kMiB)};
  plan.outdated = {planned("Wow.exe", 64 << 10)};
  writeText(scratch.path() / "Data" / "half.MPQ.part", std::string(kMiB / 2, 'h'));
  auto sparse = PartFile::openWrite(scratch.path() / "Data" / "sparse.MPQ.part", PartFile::Mode::Truncate);
  ASSERT_TRUE(sparse);
  ASSERT_TRUE(sparse->setLength(kMiB));
  ASSERT_TRUE(sparse->close());
  writeText(scratch.path() / "Wow.exe", "the old build");  // replaced only once the new one is whole

  EXPECT_EQ(bytesToWrite(target, plan), kMiB + kMiB / 2 + kMiB + (64 << 10));
}

TEST(DiskRoom, Wording) {
  const int64_t gib = int64_t(1) << 30;
  struct Case {
    DiskRoom room;
    std::string text;
  };
  const Case cases[] = {
      {{.need = gib * 172 / 10, .free = gib * 98 / 10}, "Needs 17.2 GB, 9.8 GB free on this disk."},
      {{.need = gib * 172 / 10, .free = gib * 1205 / 10}, "The download is 17.2 GB; 120.5 GB free on this disk."},
      {{.need = 1536, .free = 1536}, "The download is 1.5 KB; 1.5 KB free on this disk."},
      {{.need = 1537, .free = 1536}, "Needs 1.5 KB, 1.5 KB free on this disk."},
  };
  for (const auto& tc : cases) EXPECT_EQ(roomText(tc.room), tc.text);
}

// A folder that is not created yet is measured on the disk of its nearest existing folder.
TEST(DiskRoom, AFolderNotCreatedYetCountsItsNearestFolder) {
  ScratchDir scratch;
  fs::path later = scratch.path() / "Games" / "Korval";
  EXPECT_FALSE(freeDiskSpace(later)) << "the query itself needs a folder that exists";
  auto free = freeDiskSpace(scratch.path());
  ASSERT_TRUE(free) << free.error().text();
  EXPECT_GT(*free, 0);

  Plan plan;
  plan.missing = {planned("Wow.exe", 7)};
  auto room = roomFor(SyncTarget{.clientDir = later.string()}, plan);
  ASSERT_TRUE(room) << room.error().text();
  EXPECT_EQ(room->need, 7);
  EXPECT_GT(room->free, 0);
  EXPECT_FALSE(fs::exists(later)) << "measuring creates nothing";
}
