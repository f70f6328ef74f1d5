// The elevated child's whole round on Windows: the launcher's executable started with the
// operation's argument finds this account's settings in its Local AppData folder, sweeps the
// client's cache, and leaves its result for the launcher to read. The administrator prompt has
// a stand-in that starts the child directly; under Wine, whose "runas" asks nothing, the real
// ShellExecuteExW start runs too.
#include "privileged/elevate.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "privileged/elevate_platform.h"
#include "support/links.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::ScratchDir;
using testkit::writeText;

const fs::path kLauncher = fs::path(KORVAL_BINARY_DIR) / "korval-launcher.exe";

// The prompt's stand-in: the same executable and argument, started without asking.
ElevatedSpawn startWithoutPrompt(const fs::path&, std::string_view op) {
  auto pid = startProcess({kLauncher.string(), std::string(kElevatedOpOption) + std::string(op)},
                          {.quiet = true});
  if (!pid) return ElevatedSpawn::notRun(ElevatedSpawn::Start::Failed, pid.error());
  auto code = waitProcess(*pid);
  if (!code) return ElevatedSpawn::notRun(ElevatedSpawn::Start::Failed, code.error());
  return ElevatedSpawn::ran(*code);
}

ElevatedSpawn startThroughRunas(const fs::path&, std::string_view op) {
  return spawnElevated(kLauncher, op);
}

TEST(ElevatedChildWindows, SweepsTheCacheOfTheAccountsOwnSettings) {
  auto appData = platform::accountAppDataDir();
  ASSERT_TRUE(appData) << appData.error().text();
  fs::path state = *appData / "Korval";
  // The child reads the account's real settings: never touch a player's own.
  if (fs::exists(state / "launcher.json")) GTEST_SKIP() << "this account has launcher settings of its own";
  bool madeState = !fs::exists(state);

  const struct {
    const char* what;
    ElevatedSpawner spawn;
  } starts[] = {{"started by the prompt's stand-in", startWithoutPrompt},
                {"started through runas", testkit::underWine() ? ElevatedSpawner(startThroughRunas) : nullptr}};
  for (const auto& start : starts) {
    if (!start.spawn) continue;  // a real prompt would wait for a player
    ScratchDir s;
    fs::path client = s / "World of Warcraft 3.3.5a";
    writeText(client / "Wow.exe", "MZ");
    writeText(client / "Cache" / "WDB" / "enUS" / "itemcache.wdb", "1234");
    writeText(state / "launcher.json", json{{"install_dir", client.string()}}.dump());

    ElevationOutcome o = elevateAndRun("clearcache", state, start.spawn);
    EXPECT_TRUE(o.ok) << start.what << ": " << o.message;
    EXPECT_EQ(o.sweep, (CacheSweep{1, 4, 0, 0, 0})) << start.what;
    EXPECT_FALSE(fs::exists(client / "Cache" / "WDB" / "enUS" / "itemcache.wdb")) << start.what;
    EXPECT_TRUE(fs::exists(client / "Wow.exe")) << start.what;
    EXPECT_FALSE(fs::exists(state / kElevatedResultFile)) << start.what;
    fs::remove(state / "launcher.json");
  }
  if (madeState) fs::remove_all(state);
}

}  // namespace
}  // namespace korval
