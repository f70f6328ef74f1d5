// The request handling: every request passes the host guard; API routes then pass, in this
// order, the method, origin, content-type and token checks, and only then is the body read
// (through the route's limit) and the handler called.
#include "server/server.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "server/api/settings.h"
#include "server/guards.h"
#include "server/page.h"
#include "server/request_arrival.h"

namespace korval {

namespace {

constexpr std::string_view kStaticPrefix = "/static/";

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

bool methodAllowed(const ApiPath& r, std::string_view method) {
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

// Refusals that leave the request's body unread end the connection, which would otherwise
// read that body as the next request.
void refuseAndClose(Reply& res, int status, std::string_view message) {
  writeError(res, status, message);
  res.setHeader("Connection", "close");
}

void refuseBody(Reply& res, size_t limit) {
  refuseAndClose(res, 413,
                 fmt::format("request body too large (limit {})", humanBytes(int64_t(limit))));
}

std::vector<std::string_view> headerValues(const httplib::Request& req, const char* name) {
  std::vector<std::string_view> values;
  auto [from, to] = req.headers.equal_range(name);
  for (auto it = from; it != to; ++it) values.push_back(it->second);
  return values;
}

// What every request must pass before any route: exactly one Host header naming this server,
// and a body length that can be read. Answers the refusal and returns true when refused.
bool refusedBeforeRouting(const httplib::Request& req, Reply& res,
                          const std::string& port) {
  // Two Host headers could pass the check with one and be read by something else as the other.
  if (req.get_header_value_count("Host") > 1) {
    refuseAndClose(res, 400, "more than one Host header");
    return true;
  }
  if (!isOwnHost(req.get_header_value("Host"), port)) {
    refuseAndClose(res, 403, "unexpected Host header");
    return true;
  }
  // Refused at once: waiting for a body that is never sent only holds a worker.
  DeclaredLength length = declaredLength(headerValues(req, "Content-Length"));
  if (length.kind == DeclaredLength::Malformed) {
    refuseAndClose(res, 400, "malformed Content-Length");
    return true;
  }
  if (length.kind == DeclaredLength::Valid && length.bytes > kLargeBodyLimit) {
    refuseBody(res, kLargeBodyLimit);
    return true;
  }
  return false;
}

// The handler's reply onto the wire.
void sendReply(Reply&& reply, httplib::Response& wire) {
  wire.status = reply.status;
  for (auto& [name, value] : reply.headers) wire.set_header(name, value);
  if (!reply.contentType.empty()) wire.set_content(std::move(reply.body), reply.contentType);
}

}  // namespace

Server::Server(Config& cfg, std::string token)
    : cfg_(cfg), token_(token.empty() ? newAPIToken() : std::move(token)) {
  handlers_["/api/state"] = [this](const ApiRequest&, Reply& res) {
    writeJSON(res, state());
  };
  handlers_["/api/settings"] = [this](const ApiRequest& req, Reply& res) {
    handleSettings(*this, req, res);
  };
}

void Server::addModule(std::unique_ptr<Module> module) {
  for (auto& route : module->routes()) {
    const ApiPath* path = findApiPath(route.path);
    if (!path || path->area != module->area()) {
      std::fprintf(stderr, "module %s: %s is not a path of its area\n",
                   std::string(module->area()).c_str(), std::string(route.path).c_str());
      std::abort();  // a programming error, caught by every test that builds the server
    }
    handlers_[path->path] = std::move(route.handler);
  }
  modules_.push_back(std::move(module));
}

bool Server::hasArea(std::string_view area) const {
  if (area == "core") return true;
  for (const auto& m : modules_)
    if (m->area() == area) return true;
  return false;
}

void Server::startTasks(TaskGroup& tasks) {
  for (auto& m : modules_) m->start(tasks);
}

Result<std::vector<SettingsChange>> Server::readModuleSettings(const json& body) {
  std::vector<SettingsChange> changes;
  for (auto& m : modules_) {
    auto change = m->readSettings(body);
    if (!change) return fail(change.error());
    if (*change) changes.push_back(std::move(*change));
  }
  return changes;
}

Status Server::admitSettings(const SettingsMove& move) {
  for (auto& m : modules_)
    if (auto st = m->admitSettings(move); !st) return st;
  return {};
}

void Server::settingsSaved() {
  for (auto& m : modules_) m->settingsSaved();
}

void Server::dispatchApi(const ApiPath& path, const ApiRequest& req, Reply& res) {
  if (auto it = handlers_.find(path.path); it != handlers_.end()) return it->second(req, res);
  writeRefusal(res, "not available in this build");
}

void Server::serveApi(const ApiPath& r, const httplib::Request& req, Reply& res,
                      const httplib::ContentReader* reader) {
  std::string body;
  auto refuse = [&](int status, std::string_view message) {
    if (!readBody(req, reader, r.bodyLimit, body)) res.setHeader("Connection", "close");
    writeError(res, status, message);
  };
  const char* only = r.method == RouteMethod::Post ? "POST" : "GET";
  if (!methodAllowed(r, req.method)) {
    refuse(405, std::string(only) + " only");
    res.setHeader("Allow", only);
    return;
  }
  std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && !isOwnOrigin(origin, port_))
    return refuse(403, "cross-origin request refused");
  if (r.method == RouteMethod::Post && !isJSON(req.get_header_value("Content-Type")))
    return refuse(415, "Content-Type must be application/json");
  if (!tokenMatches(req.get_header_value("X-Korval-Token"), token_))
    return refuse(403, "missing or invalid X-Korval-Token");
  if (declaredLength(headerValues(req, "Content-Length")).bytes > r.bodyLimit ||
      !readBody(req, reader, r.bodyLimit, body))
    return refuseBody(res, r.bodyLimit);
  // Replies to the page are never cached: every state poll must reach the launcher.
  res.setHeader("Cache-Control", "no-store");
  dispatchApi(r, ApiRequest{std::move(body)}, res);
}

void Server::dispatch(const httplib::Request& req, httplib::Response& wire,
                      const httplib::ContentReader* reader) {
  Reply res;
  answer(req, res, reader);
  sendReply(std::move(res), wire);
}

void Server::answer(const httplib::Request& req, Reply& res,
                    const httplib::ContentReader* reader) {
  try {
    if (const ApiPath* r = findApiPath(req.path)) {
      ignoreRanges(req);
      return serveApi(*r, req, res, reader);
    }
    if (req.path.starts_with(kStaticPrefix)) return serveStatic(req, res);
    ignoreRanges(req);
    handleIndex(token_, req, res);
  } catch (const std::exception& e) {
    // A handler fault must not take the launcher down, and its text stays out of the reply.
    logf("internal error answering {} {}: {}", req.method, req.path, e.what());
    res = Reply();
    writeError(res, 500, "internal error");
  }
}

void Server::serve(httplib::Server& http, int port) {
  port_ = std::to_string(port);
  // Reading requests is bounded by the listener (a whole request within a few seconds).
  http.set_write_timeout(30, 0);
  http.set_payload_max_length(kLargeBodyLimit);

  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& wire) {
    Reply refusal;
    if (!refusedBeforeRouting(req, refusal, port_))
      return httplib::Server::HandlerResponse::Unhandled;
    ignoreRanges(req);
    sendReply(std::move(refusal), wire);
    return httplib::Server::HandlerResponse::Handled;
  });

  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch(req, res, nullptr);
  };
  auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { dispatch(req, res, &reader); };
  // Every method reaches the one dispatcher, which applies the surface's own matching.
  http.Get(".*", plain);
  http.Options(".*", plain);
  http.Post(".*", withBody);
  http.Put(".*", withBody);
  http.Patch(".*", withBody);
  http.Delete(".*", withBody);
}

}  // namespace korval
