// A launcher API server on a real loopback socket, and a raw HTTP client that sends exactly
// the bytes a test gives it (so Host, Origin and Content-Type can be absent or hostile).
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/authstate.h"
#include "account/status.h"
#include "base/task_group.h"
#include "client/client_facts.h"
#include "client/clientcheck.h"
#include "config/config.h"
#include "content/addonsource.h"
#include "content/packsource.h"
#include "privileged/elevation_grant.h"
#include "server/listener.h"
#include "server/server.h"
#include "sync/downloader.h"
#include "updates/news_cache.h"
#include "updates/update_cache.h"
#include "updates/update_sources.h"
#include "support/scratch_dir.h"

namespace korval::testkit {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // first value ignoring case, or ""
  bool has(std::string_view name) const;
};

// Sends the request text as it stands and reads the reply until the server closes.
HttpReply rawExchange(int port, const std::string& request);
// The same, returning everything the server sent (several replies on one connection).
std::string rawSend(int port, const std::string& request);
// A connected socket to 127.0.0.1:port.
int connectLoopback(int port);
// The socket calls rawSend makes, one pair per platform: bytes moved (0 at the end, below 0 on
// an error), and the socket closed.
long sendSome(int socket, const char* data, size_t size);
long receiveSome(int socket, char* buffer, size_t size);
void closeSocket(int socket);

struct Header {
  std::string name, value;
};

// The launcher's server with the modules of an interactive run, on a real loopback socket.
// The configuration points at loopback addresses where nothing answers unless configure()
// says otherwise; background tasks start only when a test asks.
class RunningServer {
 public:
  explicit RunningServer(const std::function<void(ConfigData&)>& configure = {},
                         std::chrono::milliseconds addonWatch = std::chrono::seconds(300));
  ~RunningServer();

  // The modules' background tasks (realm probe, client check, session resume).
  void startTasks() { server->startTasks(tasks); }

  int port() const { return listener->port(); }
  std::string hostHeader() const { return "127.0.0.1:" + std::to_string(port()); }

  // A request as the page sends it (own Host, token, JSON content type on POST), with the
  // given headers added or replacing those; a header with an empty value is left out.
  HttpReply request(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::vector<Header>& headers = {});
  HttpReply get(const std::string& path, const std::vector<Header>& headers = {}) {
    return request("GET", path, "", headers);
  }
  HttpReply post(const std::string& path, const std::string& body = "{}",
                 const std::vector<Header>& headers = {}) {
    return request("POST", path, body, headers);
  }

  ScratchDir dir;
  std::atomic<bool> gameRunning{false};  // the game as the renderer area and its installs see it
  std::unique_ptr<Config> cfg;
  std::unique_ptr<Downloader> downloader;
  std::unique_ptr<ClientCheck> clientCheck;
  ClientFacts clientFacts;
  AuthState auth;
  StatusCache realm;
  NewsCache news;
  UpdateCache update;
  UpdateSources updateSources;  // where the update check looks; set before startTasks()
  ElevationGrant elevationGrant;
  std::unique_ptr<AddonSource> addons;
  std::shared_ptr<PackSource> packs;
  std::unique_ptr<Server> server;
  std::unique_ptr<Listener> listener;
  TaskGroup tasks;

 private:
  std::thread serving_;
};

}  // namespace korval::testkit
