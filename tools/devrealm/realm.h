// The running test realm: one loopback HTTP server and the state its services share (fault
// rules, the request log, the options given to `devrealm serve`). Services are small units
// that add routes to it; services.cpp lists them.
#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "args.h"
#include "base/error.h"
#include "faults.h"
#include "publisher.h"
#include "request_log.h"

namespace korval::devrealm {

struct ServeOptions {
  std::filesystem::path dir;           // the published client folder
  std::string host = "127.0.0.1";
  int port = 0;                        // 0 = any free port
  std::filesystem::path portFile;      // receives the bound port when set
  std::string prefix = "/downloads";   // URL path under which dir is served
  std::filesystem::path manifestFile;  // serve this manifest instead of publishing dir
  PublishOptions publish;
  Args args;                           // everything given, for services' own options
};

class Realm {
 public:
  Realm(httplib::Server& http, ServeOptions options) : http(http), options_(std::move(options)) {}

  httplib::Server& http;
  FaultTable faults;
  RequestLog requests;

  const ServeOptions& options() const { return options_; }
  // The address clients use, e.g. "http://127.0.0.1:41234"; valid once bound.
  std::string baseUrl() const;
  void setPort(int port) { port_ = port; }
  int port() const { return port_; }

  // Handlers that look at every request before routing; the first to return true answered it.
  using PreRoute = std::function<bool(const httplib::Request&, httplib::Response&)>;
  void addPreRoute(PreRoute route);
  bool preRoute(const httplib::Request& req, httplib::Response& res) const;

  // Work for the shutdown (listeners of other protocols, background threads).
  void onStop(std::function<void()> fn);
  void stop();
  bool stopping() const { return stopping_; }

 private:
  ServeOptions options_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<PreRoute> preRoutes_;
  std::vector<std::function<void()>> stopHooks_;
};

// One unit of the realm: a document, a file tree, a control endpoint, a protocol server.
struct Service {
  const char* name;
  const char* about;                 // one line for `devrealm help`
  std::vector<std::string> options;  // extra `serve` options it reads from Realm::options().args
  Status (*start)(Realm& realm);
};

// Every service, in routing order (earlier ones win for overlapping paths).
const std::vector<Service>& services();

// Regular-expression text that matches s literally (for route patterns built from options).
std::string regexEscape(const std::string& s);

}  // namespace korval::devrealm
