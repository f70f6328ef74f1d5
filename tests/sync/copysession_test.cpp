#include "sync/copysession.h"

#include <gtest/gtest.h>

#include "support/links.h"
#include "support/scratch_dir.h"
#include "sync/plan.h"

namespace korval {

namespace fs = std::filesystem;
using testkit::readText;
using testkit::ScratchDir;
using testkit::writeText;

// One session keeps the folder it used last: moving between folders and back lands every file
// where it belongs, and a link put under a name between two files of a kept folder is still
// refused, on either side.
TEST(CopySession, KeptFoldersStillRefuseLinksPlantedBetweenFiles) {
  ScratchDir dir;
  const fs::path live = dir / "live", dev = dir / "dev";
  writeText(live / "Data" / "a.MPQ", "a");
  writeText(live / "Data" / "b.MPQ", "b");
  writeText(live / "Data" / "enUS" / "c.MPQ", "c");
  writeText(live / "Wow.exe", "exe");
  writeText(dir / "outside" / "secret.txt", "secret");
  writeText(dir / "outside" / "keep.txt", "keep");

  CopySession session(live, dev);
  for (const char* rel : {"Data/a.MPQ", "Data/enUS/c.MPQ", "Wow.exe", "Data/b.MPQ"}) {
    auto copied = session.copyFile(rel);
    ASSERT_TRUE(copied) << rel << ": " << copied.error().text();
  }
  EXPECT_EQ(readText(dev / "Data" / "a.MPQ"), "a");
  EXPECT_EQ(readText(dev / "Data" / "b.MPQ"), "b");
  EXPECT_EQ(readText(dev / "Data" / "enUS" / "c.MPQ"), "c");
  EXPECT_EQ(readText(dev / "Wow.exe"), "exe");

  // The session now holds Data on both sides.
  if (!testkit::plantSymlink(dir / "outside" / "secret.txt", live / "Data" / "s.MPQ"))
    GTEST_SKIP() << testkit::kNoLinksHere;
  auto linked = session.copyFile("Data/s.MPQ");
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().text().contains("refusing the link")) << linked.error().text();
  EXPECT_FALSE(fs::exists(dev / "Data" / "s.MPQ"));

  fs::remove(dev / "Data" / "a.MPQ");
  ASSERT_TRUE(testkit::plantSymlink(dir / "outside" / "keep.txt", dev / "Data" / "a.MPQ.part"));
  ASSERT_TRUE(testkit::plantSymlink(dir / "outside" / "keep.txt", dev / "Data" / "a.MPQ"));
  ASSERT_TRUE(session.copyFile("Data/a.MPQ"));
  EXPECT_FALSE(fs::is_symlink(dev / "Data" / "a.MPQ"));
  EXPECT_EQ(readText(dev / "Data" / "a.MPQ"), "a");
  EXPECT_EQ(readText(dir / "outside" / "keep.txt"), "keep");
}

// A source that was read before (hashed) is still copied whole, from its start.
TEST(CopySession, CopiesASourceWholeAfterItWasRead) {
  ScratchDir dir;
  std::string big(3 << 20, 'x');  // more than one buffer of the plain copy
  big[12345] = 'y';
  writeText(dir / "live" / "Data" / "a.MPQ", big);
  fs::create_directories(dir / "dev" / "Data");

  CopySession session(dir / "live", dir / "dev");
  auto source = session.openSource("Data\\a.MPQ");
  ASSERT_TRUE(source) << source.error().text();
  auto digest = hashOpenFile(*source);
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, *hashFile(dir / "live" / "Data" / "a.MPQ"));
  const fs::path part = dir / "dev" / "Data" / "a.MPQ.part";
  auto copied = session.copyToPart(*source, part, "Data/a.MPQ", dir / "dev" / "Data" / "a.MPQ");
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(*copied, int64_t(big.size()));
  EXPECT_EQ(readText(part), big);
}

}  // namespace korval
