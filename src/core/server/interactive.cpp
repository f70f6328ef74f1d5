// Interactive mode: the loopback server, the background tasks, and the page shown in the app
// window or the browser. The process runs until it is ended from outside (or the window
// closes, once the window is part of the build).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/desktop.h"
#include "base/log.h"
#include "core/modes.h"
#include "core/server/server.h"
#include "sync/downloader.h"

namespace korval {

namespace {

void serveInBackground(Listener& listener) {
  std::thread([&listener] {
    if (auto served = listener.serve(); !served) {
      std::fprintf(stderr, "%s\n", served.error().text().c_str());
      std::exit(1);
    }
  }).detach();
}

void openBrowserInBackground(const std::string& url) {
  std::thread([url] { openBrowser(url); }).detach();
}

// The app window; a build without one reports why, and the browser takes its place.
Status runWindow(const std::string&, const std::string&) {
  return fail("the app window is not part of this build");
}

// Step 12 of the start: the window, the browser, or nothing.
void showInterface(const Options& options, const std::string& url) {
  if (options.noBrowser) return;
  if (!hasDisplay()) {
    logf("no display to open the launcher on — go to {} in a browser", url);
    return;
  }
  if (options.browser) return openBrowserInBackground(url);
  if (auto shown = runWindow(url, "Korval WoW"); shown) std::exit(0);
  else {
    logf("no app window ({}) — opening your browser instead", shown.error().text());
    openBrowserInBackground(url);
  }
}

}  // namespace

int runInteractive(Config& cfg, const Options& options) {
  // Never freed: handlers and background tasks use them until the process ends.
  auto* downloader = new Downloader(cfg);
  auto* server = new Server(cfg, downloader);

  auto listener = listen(options.port);
  if (!listener) {
    std::fprintf(stderr, "cannot start the launcher UI: %s\n", listener.error().text().c_str());
    return 1;
  }
  std::string url = "http://" + (*listener)->address() + "/";
  logf("launcher UI at {}", url);

  // Builds the route table; its one-time initialisation makes the token and starts the
  // update check, realm-status poll, news refresh and developer-channel probe.
  server->routes((*listener)->http());
  Listener& bound = *listener->release();
  serveInBackground(bound);

  // The subsystems' background tasks, in this order: the add-on watch, the session resume,
  // one client check, the client check as the Downloader's after-sync action, the client
  // watch and the push watch. Those of subsystems not in this build are left out.
  std::thread([server] { resumeSession(server->cfg, server->auth); }).detach();
  std::thread([server] { server->clientCheck.verifyClient(); }).detach();
  downloader->setAfterSync([server] { server->clientCheck.verifyClient(); });
  std::thread([server] { server->clientCheck.watchClient(std::chrono::seconds(300)); }).detach();

  showInterface(options, url);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace korval
