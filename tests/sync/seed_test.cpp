/*
 * Checks how one install is copied into another: which relative paths are left behind, which files
 * a plan lists, and how a single file is copied. Each test that touches the disk builds its own
 * scratch folder, with "live" as the source, "dev" as the target and "outside" standing for files
 * that belong to neither. Links into "outside" show that neither planning nor copying passes
 * through them. The tests call the three steps separately, so a plan's file list is never fed to
 * the copy here.
 */
#include "sync/seed.h"

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace korval {

namespace fs = std::filesystem;
using testkit::readText;
using testkit::ScratchDir;
using testkit::writeText;

TEST(SeedSkipped, OneInstallsOwnDataAndUnfinishedTransfersStayBehind) {
  struct Case {
    const char* rel;
    bool skipped;
  };
  // Folder names count only as the whole first component, in any case and with either slash:
  // "ERRORS\crash.txt" is skipped, while "Data/logs/x.txt" and "logs.txt" are kept. The .part and
  // .TMP endings count at any depth.
  const Case cases[] = {
      {"Logs/Combat.txt", true},      {"ERRORS\\crash.txt", true},  {"cache", true},
      {"Cache/WDB/enUS/x.wdb", true}, {"Data/big.MPQ.part", true},  {"WTF/Config.wtf.TMP", true},
      {"Data/logs/x.txt", false},     {"Data/cache.mpq", false},    {"logs.txt", false},
      {"/logs", false},               {"Wow.exe", false},           {"Data\\enUS\\patch.MPQ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(seedSkipped(c.rel), c.skipped) << c.rel;
}

TEST(PlanSeed, RegularFilesInLexicalOrderNoLinksNoSkippedFolders) {
  ScratchDir dir;
  fs::path from = dir / "live";
  writeText(from / "Wow.exe", "exe");
  writeText(from / "Data" / "b.MPQ", "bbbb");
  writeText(from / "Data" / "a.MPQ", "aa");
  writeText(from / "Data" / "big.MPQ.part", "half");
  writeText(from / "Logs" / "Combat.txt", "log");
  writeText(from / "Cache" / "WDB" / "x.wdb", "wdb");
  writeText(dir / "outside" / "secret.txt", "secret");
  // One link to a folder and one to a file, since a walk could follow either. If the second were
  // followed, c.MPQ would be listed after b.MPQ.
  fs::create_symlink(dir / "outside", from / "Linked");
  fs::create_symlink(dir / "outside" / "secret.txt", from / "Data" / "c.MPQ");

  auto plan = planSeed(from);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->files, (std::vector<std::string>{"Data/a.MPQ", "Data/b.MPQ", "Wow.exe"}));
  // The sizes of "aa", "bbbb" and "exe"; the skipped and linked files add nothing to the 9 bytes.
  EXPECT_EQ(plan->bytes, 2 + 4 + 3);

  EXPECT_FALSE(planSeed(dir / "missing"));
}

TEST(CopyFile, CopiesWholeThroughAPartFileAndReplacesWhatWasThere) {
  ScratchDir dir;
  std::string big(3 << 20, 'x');  // more than one buffer of the plain copy
  // One odd byte makes the contents depend on position, so a copy shifted by a byte would not
  // compare equal.
  big[12345] = 'y';
  writeText(dir / "live" / "Data" / "a.MPQ", big);
  writeText(dir / "dev" / "Data" / "a.MPQ", "old");

  auto copied = copyFile(dir / "live", dir / "dev", "Data/a.MPQ");
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(*copied, int64_t(big.size()));
  EXPECT_EQ(readText(dir / "dev" / "Data" / "a.MPQ"), big);
  EXPECT_FALSE(fs::exists(dir / "dev" / "Data" / "a.MPQ.part"));
}

// Neither install is ever left through a link: not to read a file the player keeps elsewhere,
// not to write over one.
TEST(CopyFile, NeverFollowsALinkOutOfEitherFolder) {
  ScratchDir dir;
  writeText(dir / "outside" / "secret.txt", "secret");
  writeText(dir / "outside" / "keep.txt", "keep");
  writeText(dir / "live" / "Data" / "a.MPQ", "live data");
  fs::create_directories(dir / "dev" / "Data");
  fs::create_symlink(dir / "outside" / "secret.txt", dir / "live" / "Data" / "s.MPQ");
  fs::create_symlink(dir / "outside", dir / "live" / "Linked");
  fs::create_symlink(dir / "outside", dir / "dev" / "Interface");
  fs::create_symlink(dir / "outside" / "keep.txt", dir / "dev" / "Data" / "a.MPQ");

  EXPECT_FALSE(copyFile(dir / "live", dir / "dev", "Data/s.MPQ"));
  EXPECT_FALSE(copyFile(dir / "live", dir / "dev", "Linked/secret.txt"));
  // The refusal must come before a folder is made for the file in the target.
  EXPECT_FALSE(fs::exists(dir / "dev" / "Linked"));

  // Here the source folder is real and the target's is the link, so a write would land in
  // "outside", as would its part file.
  writeText(dir / "live" / "Interface" / "x.lua", "lua");
  EXPECT_FALSE(copyFile(dir / "live", dir / "dev", "Interface/x.lua"));
  EXPECT_FALSE(fs::exists(dir / "outside" / "x.lua"));
  EXPECT_FALSE(fs::exists(dir / "outside" / "x.lua.part"));

  // A link under the target's name is replaced, not written through.
  ASSERT_TRUE(copyFile(dir / "live", dir / "dev", "Data/a.MPQ"));
  // Reading the target back cannot tell a replaced link from one written through, as both give
  // "live data"; this check and keep.txt's old contents do.
  EXPECT_FALSE(fs::is_symlink(dir / "dev" / "Data" / "a.MPQ"));
  EXPECT_EQ(readText(dir / "dev" / "Data" / "a.MPQ"), "live data");
  EXPECT_EQ(readText(dir / "outside" / "keep.txt"), "keep");
}

// As the player (nobody when the test runs as root): the target folder refuses the write.
TEST(CopyFile, ARefusedWriteLeavesNoPartFileAndSaysItIsAPermissionProblem) {
  ScratchDir dir;
  writeText(dir / "live" / "Wow.exe", "exe");
  fs::create_directories(dir / "dev");
  // Mode 0555 stops the folder's own owner, while under root the folder belongs to root and 0755
  // already keeps other users from writing.
  fs::permissions(dir / "dev", ::geteuid() == 0 ? fs::perms(0755) : fs::perms(0555));

  // The child hands back only a string, so the error's kind travels as its prefix.
  auto outcome = testkit::inChild(
      [&] {
        auto copied = copyFile(dir / "live", dir / "dev", "Wow.exe");
        if (copied) return std::string("copied");
        return std::string(copied.error().isPermission() ? "refused: " : "failed: ") + copied.error().text();
      },
      /*unprivileged=*/true);
  if (!outcome) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_TRUE(outcome->starts_with("refused: cannot write Wow.exe: the launcher does not have permission "
                                   "to write in " + (dir / "dev").string()))
      << *outcome;
  EXPECT_FALSE(fs::exists(dir / "dev" / "Wow.exe.part"));
}

}  // namespace korval
