#include "app/startup.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "build_settings.h"
#include "config/config.h"
#include "app/app.h"
#include "app/dpi.h"
#include "app/modes.h"
#include "app/options.h"
#include "app/run_locks.h"
#include "base/desktop.h"
#include "config/state_dirs.h"
#include "privileged/elevated_child.h"
#include "updates/selfupdate.h"

namespace korval {

namespace {

void writeTo(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void announceHiDPI() {
  std::string mode = enableHiDPI();
  if (mode.empty()) return;
  if (int scale = displayScale(); scale > 0)
    logf("high-DPI enabled ({}), display at {}%", mode, scale);
  else
    logf("high-DPI enabled ({})", mode);
}

// A second interactive start: the page of the run that is already there.
int showRunningLauncher(const LockHolder& running, const Options& options) {
  std::string url = "http://127.0.0.1:" + std::to_string(running.port) + "/";
  logf("the launcher is already running (pid {}) — its page is at {}", running.pid, url);
  if (!options.noBrowser && hasDisplay()) openBrowser(url);
  return 0;
}

}  // namespace

int runLauncher(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto options = parseOptions(args);
  if (!options) {
    writeTo(stderr, "korval-launcher: " + options.error().text() + "\n" + optionUsage());
    return 2;
  }
  if (options->help) {
    writeTo(stdout, optionUsage());
    return 0;
  }
  if (!options->elevatedOp.empty()) return runElevatedChild(options->elevatedOp);
  if (options->version) {
    writeTo(stdout, std::string(build::kProgramName) + " " + build::kVersion + "\n");
    return 0;
  }

  // Before anything else: an update cut off between its renames may have left the launcher's
  // own name empty, and the previous build of a finished one is removed.
  if (auto exe = executablePath()) settleLauncherFiles(*exe);
  announceHiDPI();
  // -sync signs in to nothing: the keyring (and the libraries that reach it) stays untouched.
  auto cfg = loadConfig(options->sync ? SealedPassword::Keep : SealedPassword::Open);

  logf("Korval launcher {}", build::kVersion);
  if (cfg->onDevChannel())
    logf("channel: {} — this client is not the live build", channelDisplayName("dev"));
  logf("install dir: {}", cfg->clientDir());

  if (options->sync) return runHeadlessSync(*cfg, *options);

  auto claim = claimInteractiveRun(cfg->path().parent_path());
  if (claim && claim->running) return showRunningLauncher(*claim->running, *options);
  if (!claim) logf("note: starting without the single-launcher lock: {}", claim.error().text());
  std::unique_ptr<FileLock> runLock = claim ? std::move(claim->lock) : nullptr;
  Options run = *options;
  if (claim && claim->handedPort > 0) run.port = claim->handedPort;
  return App(std::move(cfg)).runInteractive(run, runLock.get());
}

}  // namespace korval
