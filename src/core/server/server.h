// The loopback API server: the one `Server` object of an interactive process with its
// per-process API token, the listener, the route table with its host and API guards, the
// embedded page assets, and the reply helpers every handler uses.
//
// The page talks to the launcher only through this server. The token is what tells the
// launcher's own page apart from any other page open in a browser; the Host check is what
// stops DNS rebinding (a foreign name resolving to 127.0.0.1 cannot pass it).
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "account/authstate.h"
#include "account/status.h"
#include "client/clientcheck.h"
#include "core/config.h"

namespace korval {

class Downloader;

// Request bodies are read through a limit: small bodies for actions, a larger one for the
// settings and the file and add-on selections.
inline constexpr size_t kSmallBodyLimit = 64u << 10;
inline constexpr size_t kLargeBodyLimit = 1u << 20;

// One request that passed the guards, with its body read through the route's limit.
struct ApiRequest {
  const httplib::Request& http;
  std::string body;
};

class Server;
using ApiHandler = void (*)(Server&, const ApiRequest&, httplib::Response&);

enum class RouteMethod { Get, Post };

// One row of the route table. A route without a handler belongs to a part of the launcher
// that is not in this build; it answers {"ok": false, "error": "not available in this build"}.
struct Route {
  std::string_view path;
  RouteMethod method;
  ApiHandler handler;
  size_t bodyLimit = kSmallBodyLimit;
};

// The API routes, matched exactly. "/" (the page) and "/static/" are not in this table.
const std::vector<Route>& apiRoutes();

class Server {
 public:
  Server(Config& cfg, Downloader* dl);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Config& cfg;
  Downloader* dl;  // the process's one Downloader; null where no sync engine is needed (tests)

  // The per-process API token (64 lower-case hex characters) and the bound port as text.
  // Both are filled by init() when still empty; tests may preset them before the first call.
  std::string token;
  std::string port;

  // Per-process caches and sources of the other subsystems live here as members, each
  // created by its owner (update cache, add-on source, pack index, sign-in state, realm
  // status, developer-channel probe, news, elevation grant).
  ClientCheck clientCheck;
  authState auth;
  statusCache realm;

  // One-time initialisation: token, remembered port, and the start of the background pollers.
  // Later calls return at once; concurrent first calls wait for the first to finish.
  void init();
  // init(), then the token.
  const std::string& apiToken();

  // Installs the whole request handling (host guard, route table, static assets, time limits
  // and worker threads) on an httplib server. Runs init().
  void routes(httplib::Server& http);

 private:
  void startPollers();
  std::once_flag initOnce_;
};

// --- listener ---------------------------------------------------------------------------

// A bound loopback listener, ready to serve once routes are installed.
class Listener {
 public:
  httplib::Server& http() { return *http_; }
  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:7788"
  // Serves until the listener is closed; an error when serving stopped for another reason.
  Status serve();
  void close();

 private:
  friend Result<std::unique_ptr<Listener>> listen(int port);
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
  std::atomic<bool> closed_{false};
};

// Binds 127.0.0.1:port; a port of 0 or below, or one that cannot be bound, falls back to a
// free port chosen by the system. Remembers the bound port for boundPort().
Result<std::unique_ptr<Listener>> listen(int port);
void rememberPort(std::string_view address);
std::string boundPort();

// --- guards -----------------------------------------------------------------------------

bool isOwnHost(Server& s, std::string_view hostport);
bool isOwnOrigin(Server& s, std::string_view origin);
bool isJSON(std::string_view contentType);
bool tokenMatches(std::string_view given, std::string_view token);
bool isLoopbackHost(std::string_view host);

// --- replies ----------------------------------------------------------------------------

// Status 200, "application/json", the value and one line break; <, > and & inside text are
// written as \u003c, \u003e and \u0026 so a reply can never be read as markup.
void writeJSON(httplib::Response& res, const ordered_json& value);
void writeJSON(httplib::Response& res, const json& value);
std::string encodeJSON(const ordered_json& value);
// A plain-text error reply: the message and one line break.
void writeError(httplib::Response& res, int status, std::string_view message);
// {"ok": true} / {"ok": false, "error": message}.
void writeOK(httplib::Response& res);
void writeRefusal(httplib::Response& res, std::string_view message);

// Decodes a JSON object body; on failure answers 400 "bad JSON: <message>" and returns nothing.
std::optional<json> decodeObject(const ApiRequest& req, httplib::Response& res);

// --- page, state and static assets ------------------------------------------------------

void handleIndex(Server& s, const httplib::Request& req, httplib::Response& res);
void serveStatic(const httplib::Request& req, httplib::Response& res);
// The page template with its two substitutions; an error when the template is missing or
// holds anything else between double braces.
Result<std::string> renderIndex(std::string_view tmpl, std::string_view token,
                                std::string_view version);

ordered_json safeConfig(const Config& cfg);
ordered_json stateResponse(Server& s);
std::string signupURL(std::string_view manifestURL);

// API handlers of the launcher core.
void handleState(Server& s, const ApiRequest& req, httplib::Response& res);
void handleSettings(Server& s, const ApiRequest& req, httplib::Response& res);
void handlePlay(Server& s, const ApiRequest& req, httplib::Response& res);
void handleBrowse(Server& s, const ApiRequest& req, httplib::Response& res);
void handleInspect(Server& s, const ApiRequest& req, httplib::Response& res);
// The sync endpoints over the Downloader.
void handleInstall(Server& s, const ApiRequest& req, httplib::Response& res);
void handleRepair(Server& s, const ApiRequest& req, httplib::Response& res);
void handleCancel(Server& s, const ApiRequest& req, httplib::Response& res);

// The install folder as the settings store it: surrounding spaces removed, lexically cleaned,
// no trailing separator except after the root.
std::string cleanInstallDir(std::string_view dir);

}  // namespace korval
