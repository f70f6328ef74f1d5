// The loopback API server: the one `Server` of an interactive run, with its per-run API token,
// the request handling in front of every route (host guard, then method, origin, content type
// and token), the page, the state document, and the modules that serve the API's areas.
//
// The page talks to the launcher only through this server. The token is what tells the
// launcher's own page apart from any other page open in a browser; the Host check is what
// stops DNS rebinding (a foreign name resolving to 127.0.0.1 cannot pass it).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/task_group.h"
#include "config/config.h"
#include "server/api_surface.h"
#include "server/http.h"
#include "server/module.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace korval {

class Server {
 public:
  // A new random token unless one is given (tests).
  explicit Server(Config& cfg, std::string token = "");
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Config& config() { return cfg_; }
  // The per-run API token (64 lower-case hex characters).
  const std::string& apiToken() const { return token_; }
  // The port the page is served on, as text; "" until serving starts.
  const std::string& port() const { return port_; }

  // Adds a subsystem; all modules are added before serve().
  void addModule(std::unique_ptr<Module> module);
  bool hasArea(std::string_view area) const;

  // Installs the whole request handling (host guard, routes, static assets, time limits and
  // worker threads) on an httplib server bound to port.
  void serve(httplib::Server& http, int port);
  // Starts every module's background tasks.
  void startTasks(TaskGroup& tasks);

  // The state document the page polls.
  ordered_json state();
  // Reads the settings sections of every module; applies them all or none.
  Result<std::vector<SettingsChange>> readModuleSettings(const json& body);
  // Asks every module whether the move may happen now; the first refusal wins.
  Status admitSettings(const SettingsMove& move);
  void settingsSaved();

  // The handler of an API path: its module's, the server's own, or "not available".
  void dispatchApi(const ApiPath& path, const ApiRequest& req, Reply& res);

 private:
  void dispatch(const httplib::Request& req, httplib::Response& wire,
                const httplib::ContentReader* reader);
  void answer(const httplib::Request& req, Reply& res, const httplib::ContentReader* reader);
  void serveApi(const ApiPath& path, const httplib::Request& req, Reply& res,
                const httplib::ContentReader* reader);

  Config& cfg_;
  std::string token_;
  std::string port_;
  std::vector<std::unique_ptr<Module>> modules_;
  std::map<std::string_view, RouteHandler, std::less<>> handlers_;
};

}  // namespace korval
