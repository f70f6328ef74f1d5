// One launcher per player on Windows: the executable's own runs sharing one state folder.
#include <gtest/gtest.h>

#include "base/process.h"
#include "support/launcher_exe.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using testkit::launcherLockRecord;
using testkit::LauncherExe;

TEST(SingleLauncherWindows, ASecondStartLeavesTheRunningOneAndADeadRunsLockIsTakenOver) {
  testkit::ScratchDir dir;
  fs::path state = dir / "state";
  auto first = std::make_unique<LauncherExe>(state);
  ASSERT_TRUE(first->up()) << "the first launcher did not come up";

  auto second = startProcess({(fs::path(KORVAL_BINARY_DIR) / "korval-launcher.exe").string(), "-no-browser"},
                             {.extraEnv = {{"LOCALAPPDATA", state.string()}}});
  ASSERT_TRUE(second) << second.error().text();
  auto status = waitProcess(*second);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 0);
  json record = launcherLockRecord(state);
  EXPECT_EQ(record.value("pid", 0), first->pid()) << record.dump();
  EXPECT_EQ(record.value("port", 0), first->port()) << record.dump();
  EXPECT_TRUE(first->state().is_object()) << "the running launcher stopped answering";

  // A run that died leaves its lock file, but not its lock.
  first.reset();
  LauncherExe third(state);
  ASSERT_TRUE(third.up()) << "the lock of a dead run was not taken over: " << launcherLockRecord(state).dump();
}

}  // namespace
}  // namespace korval
