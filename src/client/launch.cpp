/*
 * Prepares the client's files, starts the game and follows it until it ends. launch writes the
 * realm list, the config and the auto-login files in turn, and an error in one of them stops it
 * before a process exists. Once the game runs, a detached thread in watchExit waits for it, tells
 * the shared LaunchedGames state how it ended and logs the result. File changes for auto-login go
 * through the helpers that are given the client folder as their root.
 */
#include "client/launch.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/beneath.h"
#include "base/fs.h"
#include "base/protect_file.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "client/game_process.h"
#include "client/locales.h"
#include "client/wtf_files.h"
#include "config/config.h"

namespace korval {

namespace {

// The doubled braces are fmt's escape for a single one. Both values pass through escapeWTF because
// they land inside quoted Lua strings.
std::string autoLoginText(std::string_view account, std::string_view password) {
  return fmt::format(
      "-- Written by the Korval launcher. Safe to delete.\n"
      "-- Only has an effect if the realm's auto-login patch MPQ is installed.\n"
      "KORVAL_AUTOLOGIN = {{\n"
      "\taccount  = \"{}\",\n"
      "\tpassword = \"{}\",\n"
      "}}\n",
      escapeWTF(account), escapeWTF(password));
}

// The file itself goes (a link, not what it points to), never through a linked folder.
void removeQuietly(const Config& cfg, const fs::path& path) {
  (void)removeBeneath(cfg.clientDir(), path);
}

Status writeProtected(const Config& cfg, const fs::path& path, std::string_view text) {
  if (auto st = createFoldersBeneath(cfg.clientDir(), path.parent_path()); !st) return st;
  // Separates a failed protection from other write errors: only the former deletes the file at
  // path.
  bool protectFailed = false;
  auto st = writeFileAtomicBeneath(cfg.clientDir(), path, text, 0600, [&](const fs::path& tmp) -> Status {
    auto protectedOk = protectFile(tmp);
    protectFailed = !protectedOk;
    return protectedOk;
  });
  // Credentials that cannot be restricted must not stay behind, not even an older copy.
  if (!st && protectFailed) removeQuietly(cfg, path);
  return st;
}

// Logs how the game ended; the crash summary follows an abnormal exit when one can be read.
void watchExit(int pid, int64_t launch, const CrashSummarySource& crashSummary, LaunchedGames games) {
  auto started = std::chrono::steady_clock::now();
  auto status = waitProcess(pid);
  // Cut to whole seconds, so a game that ran 59.9 s counts as 59 and still falls inside the 60 s
  // early-exit window.
  auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::string why = status ? fmt::format("exit status {}", *status) : status.error().text();
  // Must come before the return below: it is what lowers the count of running games, whether the
  // game ended well, badly or in a way that could not be learned.
  games.exited(launch, status ? std::optional<int>(*status) : std::nullopt, why, ran);
  if (status && *status == 0) {
    logf("the game exited normally");
    return;
  }
  logf("the game exited abnormally: {}", why);
  if (!crashSummary) return;
  if (auto summary = crashSummary()) {
    logf("  {}", *summary);
    logf("  open the Log panel and use Save crash report to send these on");
  }
}

}  // namespace

std::vector<fs::path> autoLoginPaths(const Config& cfg) {
  std::vector<fs::path> paths;
  for (const auto& locale : localeDirs(cfg))
    paths.push_back(fs::path(cfg.clientDir()) / "Data" / locale / "Interface" / "GlueXML" /
                    "KorvalCredentials.lua");
  return paths;
}

fs::path legacyAutoLoginPath(const Config& cfg) {
  return fs::path(cfg.clientDir()) / "WTF" / "korval-autologin.lua";
}

Result<bool> writeAutoLogin(const Config& cfg) {
  // Done whatever the settings say, so the old file goes even when auto-login is off.
  removeQuietly(cfg, legacyAutoLoginPath(cfg));
  std::vector<fs::path> paths = autoLoginPaths(cfg);
  ConfigData d = cfg.snapshot();
  std::string password = cfg.currentPassword();
  // Without the realm's patch the file would only be a password in plain text that nothing
  // reads; the password stays sealed in the launcher's settings instead.
  if (!d.savePassword || trimSpace(password).empty() || !autoLoginReady(cfg)) {
    // Turning auto-login off also has to clear files from earlier launches. False reports that
    // nothing was written and is not an error.
    for (const auto& p : paths) removeQuietly(cfg, p);
    return false;
  }
  std::string text = autoLoginText(d.account, password);
  // Reached only when auto-login is wanted; without it, a missing locale folder passes silently
  // above.
  if (paths.empty())
    return fail("no locale folder found under " + (fs::path(cfg.clientDir()) / "Data").string() +
                " — is the client installed?");
  for (const auto& p : paths)
    if (auto st = writeProtected(cfg, p, text); !st) return std::unexpected(st.error());
  return true;
}

// Each failure gives an empty map, so trouble with the log folder costs only the DXVK settings and
// does not stop the launch.
std::map<std::string, std::string> launchEnv(const Config& cfg) {
  fs::path dir = cfg.clientDir();
  std::error_code ec;
  if (!fs::exists(dir / "d3d9.dll", ec)) return {};
  // The game starts with the client folder as its working directory, so a path relative to the
  // launcher's own would point somewhere else there.
  fs::path logs = fs::absolute(dir / "Logs", ec);
  if (ec) return {};
  fs::create_directories(logs, ec);
  // An existing folder leaves ec clear, though create_directories then returns false; hence the
  // test of ec and not of the result.
  if (ec) return {};
  return {{"DXVK_LOG_LEVEL", "info"}, {"DXVK_LOG_PATH", logs.lexically_normal().string()}};
}

Status launch(const Config& cfg, CrashSummarySource crashSummary, LaunchedGames games) {
  if (!cfg.installed()) return fail("Wow.exe not found in " + cfg.clientDir());
  if (auto st = writeRealmlist(cfg); !st) return st;
  if (auto st = writeConfigWTF(cfg); !st) return st;
  auto wrote = writeAutoLogin(cfg);
  if (!wrote) return std::unexpected(wrote.error());
  if (*wrote) logf("auto-login credentials written for {}", cfg.snapshot().account);

  fs::path exe = cfg.wowExe();
  ProcessOptions options;
  options.workingDir = fs::path(cfg.clientDir());
  options.extraEnv = launchEnv(cfg);
  // Standard error is the launcher's activity log; wine's diagnostics would drown it.
  options.quiet = true;
  auto pid = startProcess(gameCommand(exe), options);
  if (!pid) return failWrap("could not start Wow.exe", pid.error());
  logf("launched {} (pid {})", exe.string(), *pid);
  // Counted after the start has succeeded, so a failed one leaves no game behind, and before the
  // watcher exists, so exited cannot lower the count first.
  int64_t launch = games.started();
  // The thread gets its own copy of the handle, which shares the same state and stays valid after
  // this function returns. The launch number ties an early exit to this start.
  std::thread(watchExit, *pid, launch, std::move(crashSummary), games).detach();
  return {};
}

}  // namespace korval
