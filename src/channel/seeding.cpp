/*
 * Decides whether the other channel's install can be copied into the current channel's folder, and
 * starts that copy. canSeed only answers the question; startSeed does not call it but runs its own
 * checks, so that each refusal has its own words. The copy itself goes to the Downloader, started
 * through startHolding so the folder hold can wrap it.
 */
#include "channel/seeding.h"

#include <filesystem>

#include "base/text.h"
#include "channel/devfolder.h"
#include "client/running_game.h"
#include "sync/seed.h"

namespace korval {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes an unreadable folder count as holding no client instead of
// throwing.
bool holdsClient(const std::string& dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_regular_file(fs::path(dir) / "Wow.exe", ec);
}

}  // namespace

std::string seedSource(const Config& cfg) {
  if (!cfg.separateDevDir()) return "";
  ConfigData d = cfg.snapshot();
  return trimSpace(cfg.onDevChannel() ? d.installDir : d.devInstallDir);
}

bool canSeed(const Config& cfg) {
  std::string from = seedSource(cfg);
  return !from.empty() && !cfg.installed() && holdsClient(from);
}

Result<SeedStart> startSeed(const Config& cfg, Downloader& dl, const SeedDeps& deps) {
  if (!cfg.separateDevDir()) return fail("the two channels share one folder, so there is nothing to copy");
  if (deps.gameIsRunning ? deps.gameIsRunning() : gameIsRunning(cfg))
    return fail("World of Warcraft is running — close the game first.");
  SeedStart seed{seedSource(cfg), cfg.clientDir()};
  if (auto apart = checkDevFolderApart(seed.from, seed.to); !apart) return fail(apart.error());
  if (!holdsClient(seed.from)) return fail("there is no client in " + seed.from + " to copy from");
  // Captures seed and dl by reference, so it has to run before startSeed returns. A refusal by
  // runSeed becomes an error here, in the form startHolding expects.
  auto start = [&]() -> Status {
    if (!runSeed(dl, seed.from, seed.to)) return fail("a job is already running");
    return {};
  };
  if (auto started = startHolding(deps.holdFolder, start); !started)
    return fail(started.error());
  return seed;
}

}  // namespace korval
