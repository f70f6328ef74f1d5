// The interactive run: the loopback server with its modules, the background tasks, and the
// page shown in the app window or the browser, until a stop request ends it cleanly.
#include "app/app.h"

#include <cstdio>
#include <thread>

#include "account/outage.h"
#include "app/dpi.h"
#include "app/signals.h"
#include "base/desktop.h"
#include "base/log.h"
#include "client/running_game.h"
#include "content/packsync.h"
#include "content/rendererservice.h"
#include "server/api/account.h"
#include "server/api/addons.h"
#include "server/api/channel.h"
#include "server/api/client.h"
#include "server/api/crash.h"
#include "server/api/desktop.h"
#include "server/api/packs.h"
#include "server/api/privileged.h"
#include "server/api/renderer.h"
#include "server/api/sync.h"
#include "server/api/updates.h"
#include "server/listener.h"
#include "sync/config_target.h"
#include "window/notice.h"

namespace korval {

namespace {

// A running chain gets this long to stop at its next check and keep its resume records.
constexpr auto kCancelWait = std::chrono::seconds(15);

// Whether the page goes into the app window; otherwise the browser gets it, or nothing does.
bool wantsWindow(const Options& options, const std::string& url) {
  // The no-browser option wins over the browser option: with both set nothing is opened, and the
  // no-display hint is not logged either.
  if (options.noBrowser) return false;
  if (!hasDisplay()) {
    logf("no display to open the launcher on — go to {} in a browser", url);
    return false;
  }
  if (!options.browser) return true;
  // The browser is opened here, so false tells the caller just to wait for a stop request,
  // whichever branch it came from.
  openBrowser(url);
  return false;
}

// A cancelled chain sets only the flag and carries no error text, so it can be told from a failed
// one; a success leaves both at their defaults.
ChainOutcome outcomeOf(const ChainEnd& end) {
  ChainOutcome outcome{.kind = end.kind, .took = end.took};
  if (!end.result && end.result.error().isCancelled()) outcome.cancelled = true;
  else if (!end.result) outcome.error = end.result.error().text();
  return outcome;
}

}  // namespace

// Members are built in the order of app.h, not of this list. The hooks of clientCheck_ and retry_
// reach downloader_, which is built after them, so they must not be called before construction is
// through. The parameter is moved from at once; everything later reads cfg_.
App::App(std::unique_ptr<Config> cfg)
    : cfg_(std::move(cfg)),
      clientCheck_(*cfg_, ClientCheck::Hooks{.syncRunning = [this] { return downloader_.running(); },
                                             .manifest = fetchClientManifest,
                                             .rendererCatalogURL = rendererCatalogURL}),
      retry_({.restart = [this](bool deep) {
                // The dependencies are built anew for each restart and leave the retry pointer
                // unset; addModules sets it only for the sync module.
                return deep ? startRepair(*cfg_, downloader_, syncDeps()) : startInstall(*cfg_, downloader_, syncDeps());
              },
              .diagnose = [this] { return diagnoseOutage(); },
              .serverAnswers = [this] { return webServerAnswers(cfg_->clientManifestURL(), std::chrono::seconds(3)); }}),
      downloader_(targetSourceOf(*cfg_)),
      addons_(makeAddonSource(*cfg_)),
      packs_(makePackSource(*cfg_)),
      folderClaim_(*cfg_, [this] { return downloader_.running(); }),
      server_(*cfg_) {
  downloader_.setRendererHooks(
      rendererHooksOf(*cfg_, [this] { return launchedGames_.running() || gameIsRunning(*cfg_); }));
}

// The callbacks hold this App, so whoever keeps them must not outlive it. holdFolder runs the
// start function under the folder claim, which refuses when another launcher is syncing the same
// folder.
SyncActionDeps App::syncDeps() {
  // A game the launcher started counts as running before its Wow.exe shows up as in use.
  return {.gameIsRunning = [this] { return launchedGames_.running() || gameIsRunning(*cfg_); },
          .packsLeg = [this](bool deep) { return enabledPacksLeg(packs_, *cfg_, deep); },
          .addonsLeg = [this](bool deep) { return managedAddonsLeg(*cfg_, *addons_, deep); },
          .holdFolder = [this](const std::function<Status()>& start) { return folderClaim_.startHolding(start); }};
}

Interruption App::diagnoseOutage() const {
  ConfigData d = cfg_->snapshot();
  OutageCause cause = classifyOutage(probeReachability(outageProbesOf(d, cfg_->clientManifestURL())));
  return {std::string(outageKey(cause)), outageSentence(cause)};
}

// One line per subsystem: each brings its routes, state keys, tasks and settings.
void App::addModules() {
  // The local copy hides the method of the same name. The modules below copy callbacks out of it,
  // so the call that moves it away has to stay the last one to use it.
  SyncActionDeps syncDeps = this->syncDeps();
  server_.addModule(makeAddonsApi(*cfg_, downloader_, {.source = *addons_, .gameIsRunning = syncDeps.gameIsRunning, .holdFolder = syncDeps.holdFolder}));
  server_.addModule(makePacksApi(*cfg_, downloader_, {.source = packs_, .gameIsRunning = syncDeps.gameIsRunning, .holdFolder = syncDeps.holdFolder}));
  server_.addModule(makeChannelApi(*cfg_, downloader_, {.gameIsRunning = syncDeps.gameIsRunning, .holdFolder = syncDeps.holdFolder, .clientManifest = fetchClientManifest, .forgetClientCheck = [this] { clientCheck_.setWithSize("", 0); }, .packsLeg = syncDeps.packsLeg, .addons = addons_.get()}));
  server_.addModule(makeRendererApi(*cfg_, downloader_,
                                    {.gameIsRunning = syncDeps.gameIsRunning,
                                     .holdFolder = syncDeps.holdFolder,
                                     .switched = [this] { clientCheck_.setWithSize("", 0); }}));
  syncDeps.retry = &retry_;
  server_.addModule(makeSyncApi(*cfg_, downloader_, std::move(syncDeps)));
  server_.addModule(makeClientApi(*cfg_, clientCheck_, clientFacts_, launchedGames_, crashSummarySourceOf(*cfg_)));
  server_.addModule(makeAccountApi(*cfg_, auth_, realm_, [this] { retry_.realmBack(); }));
  server_.addModule(makeCrashApi(*cfg_));
  server_.addModule(makeUpdatesApi(
      *cfg_, {.news = news_,
              .update = update_,
              .sources = [this] { return launcherUpdateSources(*cfg_); },
              .clientCheck = [this] { return clientCheck_.verifyClientChecked(); },
              .syncRunning = [this] { return downloader_.running(); },
              .quit = requestStop,
              .handOver = [this](bool starting) { handOver(starting); },
              .pushOpened = [this] { retry_.realmBack(); }}));
  server_.addModule(makePrivilegedApi(
      *cfg_, {.grant = elevationGrant_, .syncRunning = [this] { return downloader_.running(); }}));
  server_.addModule(makeDesktopApi());
}

// The listener is bound first, because the page address and the recorded port come from it; if
// that fails, 1 is returned before a module or thread is started.
int App::runInteractive(const Options& options, FileLock* runLock) {
  holdStopRequests();
  auto listener = listen(options.port);
  if (!listener) {
    std::fprintf(stderr, "cannot start the launcher UI: %s\n", listener.error().text().c_str());
    return 1;
  }
  std::string url = "http://" + (*listener)->address() + "/";
  logf("launcher UI at {}", url);
  runLock_ = runLock;
  // Read back from the listener, since option port 0 lets the system choose. handOver reads
  // runLock_ and port_, so both are set before it; until the port is recorded, a second start
  // waits up to 10 seconds for it.
  port_ = (*listener)->port();
  handOver(false);

  addModules();
  server_.serve((*listener)->http(), (*listener)->port());
  // Serving has its own thread to leave this one to the window. If it fails, the stop request ends
  // runUntilStopped instead of leaving a page that nobody serves.
  std::thread serving([&] {
    if (auto served = (*listener)->serve(); !served) {
      logf("{}", served.error().text());
      requestStop();
    }
  });

  // Set before the tasks start, so a chain begun by one of them already finds it. The client check
  // and the facts are renewed whatever the outcome, as even a failed or cancelled chain may have
  // changed files.
  downloader_.setAfterSync([this](const ChainEnd& end) {
    if (auto notice = chainNotice(outcomeOf(end), window_.focused())) window_.notify(*notice);
    folderClaim_.releaseIfIdle();
    retry_.chainEnded(end);
    clientCheck_.verifyClient();
    clientFacts_.refresh(*cfg_);
  });
  server_.startTasks(tasks_);

  runUntilStopped(options, url);

  logf("stopping the launcher");
  // The listener stays open until the sync and tasks have ended and the settings are saved.
  // Closing it lets serve() return, which the join needs; the thread uses the local listener by
  // reference, so it must be joined before returning.
  shutDown();
  (*listener)->close();
  serving.join();
  return 0;
}

// The window's loop owns the main thread while it is open; a stop request from elsewhere (a
// signal, the self-update's quit) closes it, and closing it is a stop request.
void App::runUntilStopped(const Options& options, const std::string& url) {
  if (!wantsWindow(options, url)) return waitForStopRequest();
  // Turns a stop request into closing the window, as runWindow keeps this thread busy until then.
  std::thread stopWatch([this] {
    waitForStopRequest();
    window_.close();
  });
  auto shown = runWindow({.url = url, .title = "Korval WoW", .displayScale = displayScale()}, window_);
  // Without a window the browser shows the page, and the join below becomes the wait for a stop
  // request. If the window ended without window_ having been asked to close it, the request is
  // made here; otherwise stopWatch would wait on and the join would hang.
  if (!shown) {
    logf("no app window ({}) — opening your browser instead", shown.error().text());
    openBrowser(url);
  } else if (!window_.closeRequested()) {
    requestStop();
  }
  stopWatch.join();
}

// With true, a second start waits up to 30 seconds for the lock instead of showing this run's
// page; false rewrites the record without that mark. A failed write is only logged, and without a
// lock there is nothing to record.
void App::handOver(bool starting) {
  if (!runLock_) return;
  if (auto recorded = recordInteractiveRun(*runLock_, port_, starting); !recorded)
    logf("note: {}", recorded.error().text());
}

// The chain is cancelled before the tasks are stopped, and the settings are saved last to include
// what either changed while ending. After 15 seconds the shutdown goes on even if the chain has
// not stopped.
void App::shutDown() {
  if (downloader_.running()) {
    downloader_.cancel();
    if (!downloader_.waitIdle(kCancelWait)) logf("the download did not stop in time");
  }
  tasks_.stop();
  if (auto saved = cfg_->save(); !saved) logf("could not save settings: {}", saved.error().text());
}

}  // namespace korval
