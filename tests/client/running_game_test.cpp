/*
 * Checks that the game counts as running while another process has the configured client's Wow.exe
 * open or mapped. A HoldingChild runs holdOpen or holdMapped in a process of its own, the test
 * waits for ready(), and gameIsRunning then looks up the path from the Config. The hold lasts
 * until the HoldingChild is destroyed. The last test asks filesInUse the same question about
 * several files together.
 */
#include "client/running_game.h"

#include "base/open_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::HoldingChild;
using testkit::ScratchDir;

// The members are initialised in the order they are declared and build on one another: dir needs
// scratch, exe needs dir and exeText needs exe.
struct GameFolder {
  ScratchDir scratch;
  fs::path dir = scratch / "WoW";
  fs::path exe = dir / "Wow.exe";
  std::string exeText = exe.string();  // for the children: no allocation after fork
  Config cfg;

  GameFolder() {
    // 8192 bytes, so the 4096 that holdMapped maps lie within the file.
    testkit::writeText(exe, std::string(8192, 'M'));
    cfg.update([&](ConfigData& d) { d.installDir = dir.string(); });
  }
};

// The descriptor is left open on purpose: it is the hold, and it ends with the child process.
bool holdOpen(const char* path) { return ::open(path, O_RDONLY) >= 0; }

bool holdMapped(const char* path) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);  // only the mapping keeps it in use
  return map != MAP_FAILED;
}

TEST(GameIsRunning, FalseWhenMissingIdleOrUnconfigured) {
  GameFolder g;
  EXPECT_FALSE(gameIsRunning(g.cfg));  // exists, nobody uses it

  fs::remove(g.exe);
  EXPECT_FALSE(gameIsRunning(g.cfg));

  Config empty;
  EXPECT_FALSE(gameIsRunning(empty));
}

TEST(GameIsRunning, TrueWhileAnotherProcessHoldsWowExeOpen) {
  GameFolder g;
  {
    HoldingChild game([&] { return holdOpen(g.exeText.c_str()); });
    ASSERT_TRUE(game.ready());
    EXPECT_TRUE(gameIsRunning(g.cfg));
  }
  EXPECT_FALSE(gameIsRunning(g.cfg)) << "the game has exited";
}

TEST(GameIsRunning, TrueWhileAnotherProcessHasWowExeMapped) {
  GameFolder g;
  HoldingChild game([&] { return holdMapped(g.exeText.c_str()); });
  ASSERT_TRUE(game.ready());
  EXPECT_TRUE(gameIsRunning(g.cfg));
}

TEST(GameIsRunning, FollowsTheChannelsFolderAndIgnoresOtherCopies) {
  GameFolder g;
  fs::path other = g.scratch / "Other" / "Wow.exe";
  testkit::writeText(other, "copy");
  std::string otherText = other.string();
  HoldingChild game([&] { return holdOpen(otherText.c_str()); });
  ASSERT_TRUE(game.ready());
  EXPECT_FALSE(gameIsRunning(g.cfg)) << "a Wow.exe elsewhere is not this client";

  // The developer channel with its own folder asks about that folder's Wow.exe.
  g.cfg.update([&](ConfigData& d) {
    d.channel = "dev";
    d.devInstallDir = other.parent_path().string();
  });
  // The same child still holds the same file. Only the configuration changed, and that alone turns
  // the answer from false to true.
  EXPECT_TRUE(gameIsRunning(g.cfg));
}

TEST(GameIsRunning, TheLaunchersOwnHandleDoesNotCount) {
  GameFolder g;
  int fd = ::open(g.exe.c_str(), O_RDONLY);  // hashing the file, for example
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(gameIsRunning(g.cfg));
  ::close(fd);
}

TEST(FilesInUse, AnswersForEachFileInOnePass) {
  ScratchDir s;
  fs::path a = s / "a.wdb", b = s / "b.wdb", missing = s / "none.wdb";
  testkit::writeText(a, "a");
  testkit::writeText(b, "b");
  std::string bText = b.string();
  HoldingChild holder([&] { return holdOpen(bText.c_str()); });
  ASSERT_TRUE(holder.ready());
  // Answers come back in the order of the paths given, and a missing file is answered with false
  // instead of being left out.
  EXPECT_EQ(filesInUse({a, b, missing}), (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace korval
