// Self-update on Windows, where a running executable cannot be replaced in one rename: the
// running file moves aside to ".old", the new build takes its name, and the next start removes
// ".old". The running launcher is a real process here (the game's stand-in under the
// launcher's name), so the renames meet the file locks Windows keeps on a running program.
#include "updates/selfupdate.h"

#include <gtest/gtest.h>

#include "base/http.h"
#include "base/process.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "updates/updates_support.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using testkit::readText;
using testkit::ScratchDir;
using testkit::writeText;

TEST(SelfUpdateWindows, TheRunningExecutableMovesAsideAndTheNextStartRemovesIt) {
  ScratchDir s;
  fs::path folder = s / "Korval Launcher";
  fs::path target = folder / "KorvalLauncher.exe";
  fs::create_directories(folder);
  fs::copy_file(fs::path(KORVAL_BINARY_DIR) / "wow-standin.exe", target);
  const std::string oldBuild = readText(target);
  auto running = startProcess({target.string()}, {.workingDir = folder, .quiet = true});
  ASSERT_TRUE(running) << running.error().text();
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(folder / "standin-record.txt"); }));

  const std::string newBuild = testkit::windowsBuild(2 << 20);
  testkit::WebServer web;
  web.put("/build", {.body = newBuild, .contentType = "application/octet-stream"});
  auto installed = applyUpdateTo(target, http::Client::selfUpdate(), web.url("/build"), 0,
                                 testkit::sha256Hex(newBuild), kWindowsArtefact);
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(readText(target), newBuild);
  EXPECT_EQ(readText(previousPath(target)), oldBuild);
  EXPECT_FALSE(fs::exists(stagedPath(target)));

  writeText(folder / "standin-stop", "");
  ASSERT_TRUE(waitProcess(*running));
  settleLauncherFiles(target);  // what the new build does first when it starts
  EXPECT_FALSE(fs::exists(previousPath(target)));
  EXPECT_EQ(readText(target), newBuild);
}

}  // namespace
}  // namespace korval
