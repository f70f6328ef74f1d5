// The route table and the guards in front of it. Every request passes the host guard; API
// routes then pass, in this order, the method, origin, content-type and token checks, and
// only then is the body read (through the route's limit) and the handler called.
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "core/server/server.h"

namespace korval {

namespace {

constexpr std::string_view kStaticPrefix = "/static/";

// Answers the routes of subsystems that are not part of this build.
void notAvailable(Server&, const ApiRequest&, httplib::Response& res) {
  writeRefusal(res, "not available in this build");
}

const Route* findApiRoute(std::string_view path) {
  for (const auto& r : apiRoutes())
    if (r.path == path) return &r;
  return nullptr;
}

bool methodAllowed(const Route& r, std::string_view method) {
  if (r.method == RouteMethod::Post) return method == "POST";
  return method == "GET" || method == "HEAD";
}

// httplib has already parsed any Range header and would cut every 2xx reply to it; only the
// static route honours ranges, and it applies them itself.
void ignoreRanges(const httplib::Request& req) {
  const_cast<httplib::Request&>(req).ranges.clear();
}

// A body is read even for a refused request, so that a kept-alive connection stays in step.
// Returns false when the body is larger than the limit (or cannot be read).
bool readBody(const httplib::Request& req, const httplib::ContentReader* reader, size_t limit,
              std::string& body) {
  // Without a length or chunked coding a request has no body (httplib would wait for the
  // connection to close).
  if (!reader || (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")))
    return true;
  bool tooLarge = false;
  bool ok = (*reader)([&](const char* data, size_t len) {
    if (body.size() + len > limit) {
      tooLarge = true;
      return false;
    }
    body.append(data, len);
    return true;
  });
  return ok && !tooLarge;
}

void refuseBody(httplib::Response& res, size_t limit) {
  writeError(res, 413, fmt::format("request body too large (limit {})", humanBytes(int64_t(limit))));
  res.set_header("Connection", "close");
}

void serveApi(Server& s, const Route& r, const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader) {
  std::string body;
  auto refuse = [&](int status, std::string_view message) {
    if (!readBody(req, reader, r.bodyLimit, body)) res.set_header("Connection", "close");
    writeError(res, status, message);
  };
  const char* only = r.method == RouteMethod::Post ? "POST" : "GET";
  if (!methodAllowed(r, req.method)) {
    refuse(405, std::string(only) + " only");
    res.set_header("Allow", only);
    return;
  }
  std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && !isOwnOrigin(s, origin)) return refuse(403, "cross-origin request refused");
  if (r.method == RouteMethod::Post && !isJSON(req.get_header_value("Content-Type")))
    return refuse(415, "Content-Type must be application/json");
  if (!tokenMatches(req.get_header_value("X-Korval-Token"), s.apiToken()))
    return refuse(403, "missing or invalid X-Korval-Token");
  if (!readBody(req, reader, r.bodyLimit, body)) return refuseBody(res, r.bodyLimit);
  // Replies to the page are never cached: every state poll must reach the launcher.
  res.set_header("Cache-Control", "no-store");
  ApiRequest call{req, std::move(body)};
  (r.handler ? r.handler : notAvailable)(s, call, res);
}

void dispatch(Server& s, const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader) {
  try {
    if (const Route* r = findApiRoute(req.path)) {
      ignoreRanges(req);
      return serveApi(s, *r, req, res, reader);
    }
    if (req.path.starts_with(kStaticPrefix)) return serveStatic(req, res);
    ignoreRanges(req);
    handleIndex(s, req, res);
  } catch (const std::exception& e) {
    // A handler fault must not take the launcher down, and its text stays out of the reply.
    logf("internal error answering {} {}: {}", req.method, req.path, e.what());
    res = httplib::Response();
    writeError(res, 500, "internal error");
  }
}

}  // namespace

// clang-format off
const std::vector<Route>& apiRoutes() {
  static const std::vector<Route> table = {
    {"/api/state",            RouteMethod::Get,  handleState},
    {"/api/settings",         RouteMethod::Post, handleSettings, kLargeBodyLimit},
    {"/api/install",          RouteMethod::Post, handleInstall},
    {"/api/repair",           RouteMethod::Post, handleRepair},
    {"/api/channel",          RouteMethod::Post, nullptr},
    {"/api/channel/folder",   RouteMethod::Post, nullptr},
    {"/api/channel/seed",     RouteMethod::Post, nullptr},
    {"/api/renderers",        RouteMethod::Get,  nullptr},
    {"/api/renderer",         RouteMethod::Post, nullptr},
    {"/api/plan",             RouteMethod::Post, nullptr},
    {"/api/update/selected",  RouteMethod::Post, nullptr, kLargeBodyLimit},
    {"/api/cancel",           RouteMethod::Post, handleCancel},
    {"/api/play",             RouteMethod::Post, handlePlay},
    {"/api/browse",           RouteMethod::Post, handleBrowse},
    {"/api/inspect",          RouteMethod::Post, handleInspect},
    {"/api/addons",           RouteMethod::Post, nullptr},
    {"/api/addons/sync",      RouteMethod::Post, nullptr, kLargeBodyLimit},
    {"/api/addons/remove",    RouteMethod::Post, nullptr, kLargeBodyLimit},
    {"/api/packs",            RouteMethod::Post, nullptr},
    {"/api/packs/sync",       RouteMethod::Post, nullptr},
    {"/api/packs/remove",     RouteMethod::Post, nullptr},
    {"/api/cache/clear",      RouteMethod::Post, nullptr},
    {"/api/crash",            RouteMethod::Post, nullptr},
    {"/api/crash/save",       RouteMethod::Post, nullptr},
    {"/api/crash/send",       RouteMethod::Post, nullptr},
    {"/api/selfupdate",       RouteMethod::Post, nullptr},
    {"/api/elevate",          RouteMethod::Post, nullptr},
    {"/api/signin",           RouteMethod::Post, handleSignIn},
    {"/api/signout",          RouteMethod::Post, handleSignOut},
  };
  return table;
}
// clang-format on

// Worker threads: a request that blocks for seconds (a sign-in, a folder inspection) and the
// browser's kept-alive connections must never leave the once-a-second state poll waiting.
constexpr size_t kWorkerThreads = 32;

void Server::routes(httplib::Server& http) {
  init();
  http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Reading a request's headers (and body) may take at most 10 seconds between bytes.
  http.set_read_timeout(10, 0);
  http.set_write_timeout(30, 0);
  http.set_payload_max_length(kLargeBodyLimit);

  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (isOwnHost(*this, req.get_header_value("Host")))
      return httplib::Server::HandlerResponse::Unhandled;
    ignoreRanges(req);
    writeError(res, 403, "unexpected Host header");
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch(*this, req, res, nullptr);
  };
  auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    dispatch(*this, req, res, &reader);
  };
  // Every method reaches the one dispatcher, which applies the table's own matching.
  http.Get(".*", plain);
  http.Options(".*", plain);
  http.Post(".*", withBody);
  http.Put(".*", withBody);
  http.Patch(".*", withBody);
  http.Delete(".*", withBody);
}

}  // namespace korval
