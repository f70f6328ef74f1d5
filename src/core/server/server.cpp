#include "core/server/server.h"

#include <cstdio>
#include <cstdlib>

#include "base/random.h"
#include "base/text.h"
#include "sync/downloader.h"

namespace korval {

namespace {

// 32 bytes from the system's random source as 64 lower-case hex characters. Without a token
// the API cannot be protected, so a failing random source ends the process.
std::string newAPIToken() {
  auto bytes = secureRandomBytes(32);
  if (!bytes) {
    std::fprintf(stderr, "cannot generate a UI token: %s\n", bytes.error().text().c_str());
    std::exit(1);
  }
  return hexLower(*bytes);
}

}  // namespace

Server::Server(Config& config, Downloader* downloader)
    : cfg(config),
      dl(downloader),
      clientCheck(config, ClientCheck::Hooks{.syncRunning = [downloader] {
                    return downloader && downloader->Running();
                  }}) {}

void Server::init() {
  std::call_once(initOnce_, [this] {
    if (token.empty()) token = newAPIToken();
    if (port.empty()) port = boundPort();
    startPollers();
  });
}

const std::string& Server::apiToken() {
  init();
  return token;
}

// The background pollers that feed the state document, started once in this order: the
// launcher-update check, the realm-status poll, the news refresh and the developer-channel
// probe. Each belongs to its subsystem and is started here as that subsystem joins the build.
void Server::startPollers() {
  ConfigData d = cfg.snapshot();
  realm.start(d.realmlist, playersURL(d.manifestUrl), &http::Client::status());
}

}  // namespace korval
