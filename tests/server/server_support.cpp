/*
 * Runs the launcher's API server inside the test process and talks to it as a plain HTTP client.
 * The RunningServer constructor fills a fresh config, builds the services, adds the API modules
 * that share them, and only then binds a port and serves on a thread; the destructor undoes this.
 * A request goes from request(), which merges default and given headers, through rawExchange() to
 * rawSend(), and the bytes that return are split into status, headers and body. Reading lasts
 * until the server closes the connection, so request texts should ask for that.
 */
#include "server/server_support.h"

#include "content/packsync.h"
#include "server/api/account.h"
#include "server/api/addons.h"
#include "server/api/channel.h"
#include "server/api/client.h"
#include "server/api/crash.h"
#include "server/api/packs.h"
#include "server/api/privileged.h"
#include "server/api/renderer.h"
#include "server/api/sync.h"
#include "server/api/updates.h"
#include "content/rendererservice.h"
#include "sync/config_target.h"

#include <cstdlib>
#include <stdexcept>

#include "base/text.h"

namespace korval::testkit {

std::string HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return v;
  return "";
}

// Tells a missing header from an empty one, which header() cannot: it returns "" for both.
bool HttpReply::has(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return true;
  return false;
}

// A reply without a complete head, or none at all, comes back with status 0 and no headers or
// body, so a status check in the test fails instead of the parser.
HttpReply rawExchange(int port, const std::string& request) {
  std::string raw = rawSend(port, request);
  HttpReply reply;
  auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return reply;
  // Splitting at '\n' leaves a '\r' on each line, which trimSpace() removes below: "Allow: POST\r"
  // becomes "Allow" and "POST".
  auto lines = split(std::string_view(raw).substr(0, headEnd), '\n');
  if (lines.empty()) return reply;
  auto status = split(lines[0], ' ');
  if (status.size() >= 2) reply.status = std::atoi(status[1].c_str());
  for (size_t i = 1; i < lines.size(); ++i) {
    // Only the first colon separates, so a value that contains colons stays whole.
    auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    reply.headers.emplace_back(trimSpace(lines[i].substr(0, colon)), trimSpace(lines[i].substr(colon + 1)));
  }
  reply.body = raw.substr(headEnd + 4);
  // Cuts off bytes beyond the declared length, such as a second reply on the same connection. A
  // body that is too short is left as it is, so the test can see it.
  if (auto len = reply.header("Content-Length"); !len.empty() && reply.body.size() > std::stoull(len))
    reply.body.resize(std::stoull(len));
  return reply;
}

RunningServer::RunningServer(const std::function<void(ConfigData&)>& configure,
                             std::chrono::milliseconds addonWatch) {
  std::filesystem::create_directories(dir.path() / "state");
  cfg = loadConfigFrom(dir.path() / "state" / "launcher.json");
  cfg->update([&](ConfigData& d) {
    d.installDir = (dir.path() / "client").string();
    // The background probes started by the server stay on loopback (port 9: nothing answers).
    d.realmlist = "127.0.0.1";
    d.manifestUrl = "http://127.0.0.1:9/downloads/manifest.json";
    d.pushUrl = "http://127.0.0.1:9/launcher,launcher-dev/sse";
    d.addonManifestUrl = "http://127.0.0.1:9/addons/manifest.json";
    d.packIndexUrl = "http://127.0.0.1:9/downloads/packs/index.json";
    // Runs after the defaults are set, so whatever a test writes here wins.
    if (configure) configure(d);
  });
  downloader = std::make_unique<Downloader>(targetSourceOf(*cfg));
  downloader->setRendererHooks(rendererHooksOf(*cfg, [this] { return gameRunning.load(); }));
  clientCheck = std::make_unique<ClientCheck>(
      *cfg, ClientCheck::Hooks{.syncRunning = [this] { return downloader->running(); },
                               .manifest = fetchClientManifest,
                               .rendererCatalogURL = rendererCatalogURL});
  server = std::make_unique<Server>(*cfg);
  addons = makeAddonSource(*cfg);
  // Add-ons and packs are told that no game is running, whatever gameRunning says; that flag
  // reaches only the renderer module and the downloader's renderer hooks.
  server->addModule(makeAddonsApi(*cfg, *downloader, {.source = *addons, .gameIsRunning = [] { return false; }, .watchInterval = addonWatch}));
  packs = makePackSource(*cfg);
  server->addModule(makePacksApi(*cfg, *downloader, {.source = packs, .gameIsRunning = [] { return false; }}));
  SyncActionDeps syncDeps{.packsLeg = [this](bool deep) { return enabledPacksLeg(packs, *cfg, deep); },
                          .addonsLeg = [this](bool deep) { return managedAddonsLeg(*cfg, *addons, deep); }};
  // Copies packsLeg, so it has to come before the next module, which moves syncDeps away.
  server->addModule(makeChannelApi(*cfg, *downloader, {.packsLeg = syncDeps.packsLeg, .addons = addons.get()}));
  server->addModule(makeSyncApi(*cfg, *downloader, std::move(syncDeps)));
  server->addModule(makeRendererApi(*cfg, *downloader,
                                    {.gameIsRunning = [this] { return gameRunning.load(); },
                                     .switched = [this] { clientCheck->setWithSize("", 0); }}));
  server->addModule(makeClientApi(*cfg, *clientCheck, clientFacts));
  server->addModule(makeAccountApi(*cfg, auth, realm));
  server->addModule(makeCrashApi(*cfg));
  // The lambdas read their members when called, not now, so updateSources may still be changed
  // after construction.
  server->addModule(makeUpdatesApi(*cfg, {.news = news,
                                           .update = update,
                                           .sources = [this] { return updateSources; },
                                           .clientCheck = [this] { return clientCheck->verifyClientChecked(); },
                                           .syncRunning = [this] { return downloader->running(); },
                                           .quit = {}}));
  server->addModule(makePrivilegedApi(
      *cfg, {.grant = elevationGrant, .syncRunning = [this] { return downloader->running(); }}));
  // Port 0 asks for any free port, so servers in different tests do not collide.
  auto bound = listen(0);
  // A throwing constructor skips the destructor, which is fine here because the serving thread has
  // not been started yet.
  if (!bound) throw std::runtime_error(bound.error().text());
  listener = std::move(*bound);
  // Needs the port that was really bound, and must come before the thread starts accepting
  // requests.
  server->serve(listener->http(), listener->port());
  serving_ = std::thread([this] { (void)listener->serve(); });
}

RunningServer::~RunningServer() {
  // Background tasks end first, then close() lets serve() return so that the join can finish. The
  // members are destroyed only after this, when neither the tasks nor the serving thread can still
  // use them.
  tasks.stop();
  listener->close();
  serving_.join();
}

HttpReply RunningServer::request(const std::string& method, const std::string& path,
                                 const std::string& body, const std::vector<Header>& headers) {
  std::vector<Header> all = {{"Host", hostHeader()}, {"X-Korval-Token", server->apiToken()}};
  if (method == "POST") all.push_back({"Content-Type", "application/json"});
  // A given header overwrites the default of the same name in any letter case, and others are
  // appended. So {"X-Korval-Token", ""} first blanks the token, and the loop that writes the
  // headers then drops the line.
  for (const auto& h : headers) {
    bool replaced = false;
    for (auto& a : all)
      if (equalFold(a.name, h.name)) a.value = h.value, replaced = true;
    if (!replaced) all.push_back(h);
  }
  std::string text = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& h : all)
    if (!h.value.empty()) text += h.name + ": " + h.value + "\r\n";
  // A POST states its length even when it is 0; a GET without a body gets no such line.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Makes the server close after its reply, which is how rawSend() knows that the reply is
  // complete.
  text += "Connection: close\r\n\r\n" + body;
  return rawExchange(port(), text);
}

std::string rawSend(int port, const std::string& request) {
  int socket = connectLoopback(port);
  // One call may take only part of the text, so sending continues from the first unsent byte.
  for (size_t sent = 0; sent < request.size();) {
    long n = sendSome(socket, request.data() + sent, request.size() - sent);
    if (n <= 0) break;  // the server may refuse before reading everything
    sent += size_t(n);
  }
  std::string raw;
  char buf[65536];
  // End of stream and an error both stop the loop, and what arrived before is kept.
  for (long n; (n = receiveSome(socket, buf, sizeof buf)) > 0;) raw.append(buf, size_t(n));
  closeSocket(socket);
  return raw;
}

}  // namespace korval::testkit
