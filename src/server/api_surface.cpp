#include "server/api_surface.h"

#include "server/http.h"

namespace korval {

// clang-format off
const std::vector<ApiPath>& apiSurface() {
  static const std::vector<ApiPath> table = {
    {"/api/state",            RouteMethod::Get,  "core",       kSmallBodyLimit},
    {"/api/settings",         RouteMethod::Post, "core",       kLargeBodyLimit},
    {"/api/install",          RouteMethod::Post, "sync",       kSmallBodyLimit},
    {"/api/repair",           RouteMethod::Post, "sync",       kSmallBodyLimit},
    {"/api/cancel",           RouteMethod::Post, "sync",       kSmallBodyLimit},
    {"/api/retry",            RouteMethod::Post, "sync",       kSmallBodyLimit},
    {"/api/channel",          RouteMethod::Post, "channel",    kSmallBodyLimit},
    {"/api/channel/folder",   RouteMethod::Post, "channel",    kSmallBodyLimit},
    {"/api/channel/seed",     RouteMethod::Post, "channel",    kSmallBodyLimit},
    {"/api/plan",             RouteMethod::Post, "channel",    kSmallBodyLimit},
    {"/api/update/selected",  RouteMethod::Post, "channel",    kLargeBodyLimit},
    {"/api/renderers",        RouteMethod::Get,  "renderer",   kSmallBodyLimit},
    {"/api/renderer",         RouteMethod::Post, "renderer",   kSmallBodyLimit},
    {"/api/addons",           RouteMethod::Post, "content",    kSmallBodyLimit},
    {"/api/addons/sync",      RouteMethod::Post, "content",    kLargeBodyLimit},
    {"/api/addons/remove",    RouteMethod::Post, "content",    kLargeBodyLimit},
    {"/api/packs",            RouteMethod::Post, "packs",      kSmallBodyLimit},
    {"/api/packs/sync",       RouteMethod::Post, "packs",      kSmallBodyLimit},
    {"/api/packs/remove",     RouteMethod::Post, "packs",      kSmallBodyLimit},
    {"/api/play",             RouteMethod::Post, "client",     kSmallBodyLimit},
    {"/api/browse",           RouteMethod::Post, "client",     kSmallBodyLimit},
    {"/api/inspect",          RouteMethod::Post, "client",     kSmallBodyLimit},
    {"/api/check",            RouteMethod::Post, "client",     kSmallBodyLimit},
    {"/api/cache/clear",      RouteMethod::Post, "privileged", kSmallBodyLimit},
    {"/api/elevate",          RouteMethod::Post, "privileged", kSmallBodyLimit},
    {"/api/crash",            RouteMethod::Post, "crash",      kSmallBodyLimit},
    {"/api/crash/save",       RouteMethod::Post, "crash",      kSmallBodyLimit},
    {"/api/crash/send",       RouteMethod::Post, "crash",      kSmallBodyLimit},
    {"/api/selfupdate",       RouteMethod::Post, "updates",    kSmallBodyLimit},
    {"/api/signin",           RouteMethod::Post, "account",    kSmallBodyLimit},
    {"/api/signout",          RouteMethod::Post, "account",    kSmallBodyLimit},
    {"/api/pick-folder",      RouteMethod::Post, "desktop",    kSmallBodyLimit},
  };
  return table;
}
// clang-format on

const ApiPath* findApiPath(std::string_view path) {
  for (const auto& p : apiSurface())
    if (p.path == path) return &p;
  return nullptr;
}

}  // namespace korval
