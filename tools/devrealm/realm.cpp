/*
 * Holds what services register with the realm: handlers tried in order before routing, and
 * shutdown hooks that run once, ahead of stopping the HTTP server.
 */
#include "realm.h"

#include "base/url.h"

namespace korval::devrealm {

std::string Realm::baseUrl() const {
  return "http://" + joinHostPort(options_.host, std::to_string(port_));
}

void Realm::addPreRoute(PreRoute route) {
  std::lock_guard lock(mu_);
  preRoutes_.push_back(std::move(route));
}

bool Realm::preRoute(const httplib::Request& req, httplib::Response& res) const {
  // Routes are added only while services start, before the server runs.
  for (const auto& route : preRoutes_)
    if (route(req, res)) return true;
  return false;
}

void Realm::onStop(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  stopHooks_.push_back(std::move(fn));
}

void Realm::stop() {
  // The flag is set before the hooks run, so code polling stopping() can already wind down while
  // they work.
  if (stopping_.exchange(true)) return;
  std::vector<std::function<void()>> hooks;
  {
    // Hooks run on a copy after the lock is released, so one that calls onStop cannot deadlock.
    std::lock_guard lock(mu_);
    hooks = stopHooks_;
  }
  for (auto& hook : hooks) hook();
  http.stop();
}

std::string regexEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace korval::devrealm
