// -sync: one sync chain of the client without any interface, a console line while it runs,
// then the realm list and Config.wtf, and an exit status.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "client/disk_room.h"
#include "client/running_game.h"
#include "client/wtf_files.h"
#include "config/speed_limit.h"
#include "content/rendererservice.h"
#include "app/modes.h"
#include "app/run_locks.h"
#include "sync/config_target.h"
#include "sync/downloader.h"

namespace korval {

namespace {

// The limit and the time left follow the speed, each only while it has something to say.
std::string consoleLine(const Progress& p) {
  std::string line = fmt::format("{:<28} {:>3.0f}%  {}/{} files  {}", p.phase, p.currentPct,
                                 p.filesDone, p.filesTotal, humanRate(p.speedBps));
  if (p.active && p.limitBps > 0) line += "  limit " + humanRate(double(p.limitBps));
  if (!p.eta.empty()) line += "  " + p.eta;
  return line;
}

bool runIsOver(const Progress& p, const Downloader& dl) {
  if (p.active) return false;
  return p.done || (p.filesTotal == 0 && !p.phase.empty()) || !dl.running();
}

}  // namespace

int runHeadlessSync(Config& cfg, const Options& options) {
  // No other launcher may write into the folder while this run does.
  auto folderLock = claimClientFolder(cfg);
  if (!folderLock) {
    std::fputs(("error: " + folderLock.error().text() + "\n").c_str(), stderr);
    return 1;
  }
  Downloader dl(targetSourceOf(cfg));
  dl.setRendererHooks(rendererHooksOf(cfg, [&cfg] { return gameIsRunning(cfg); }));
  double limit = options.limitRate == Options::kSavedLimit ? cfg.snapshot().speedLimit : options.limitRate;
  dl.setSpeedLimit(SpeedLimit::bytesPerSecond(limit));
  // The client manifest of the current channel, refused up front when it cannot fit.
  dl.runChain({clientLegWithRoom(options.repair)});

  std::string last;
  bool printed = false;
  for (;;) {
    Progress p = dl.snapshot();
    std::string line = consoleLine(p);
    if (!printed || line != last) {
      std::fputs((line + "\n").c_str(), stdout);
      std::fflush(stdout);
      last = line;
      printed = true;
    }
    if (!p.err.empty()) {
      std::fputs(("error: " + p.err + "\n").c_str(), stderr);
      return 1;
    }
    if (runIsOver(p, dl)) break;
    // Half a second between lines, but the end of the run is noticed at once.
    dl.waitIdle(std::chrono::milliseconds(500));
  }

  // Without these files the game would start against the wrong realm: that is no success.
  Status written = writeRealmlist(cfg);
  if (written) written = writeConfigWTF(cfg);
  if (!written) {
    std::fputs(("error: " + written.error().text() + "\n").c_str(), stderr);
    return 1;
  }
  std::fputs("done\n", stdout);
  return 0;
}

}  // namespace korval
