// How a subsystem joins the interactive run: its API routes, its keys of the state document,
// its background tasks and its section of the settings, handed over in one object. The
// composition root adds one module per subsystem; the server knows nothing else of them.
// docs/layers.md describes the contract with an example.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/task_group.h"
#include "config/config.h"
#include "server/http.h"

namespace korval {

using RouteHandler = std::function<void(const ApiRequest&, Reply&)>;

// A handler for one path of the API surface (server/api_surface.h lists the paths, their
// methods and body limits).
struct ModuleRoute {
  std::string_view path;
  RouteHandler handler;
};

// A change of the configuration a module accepted, applied under the configuration's lock
// together with the other sections of the same request.
using SettingsChange = std::function<void(ConfigData&)>;

// What a settings request would move, for the modules that must agree first.
struct SettingsMove {
  std::optional<std::string> installDir;  // the new install folder (cleaned), when it changes
};

class Module {
 public:
  virtual ~Module() = default;

  // The area of the API surface it serves ("account", "content", ...).
  virtual std::string_view area() const = 0;
  // Handlers for the area's paths; a path left out answers "not available in this build".
  virtual std::vector<ModuleRoute> routes() = 0;
  // Adds its keys to the state document; called on every poll, so it reads cached values only.
  virtual void addState(ordered_json&) {}
  // Starts its background tasks in the run's task group.
  virtual void start(TaskGroup&) {}
  // Reads its keys of a settings request. A failure refuses the whole request ("bad JSON: "
  // and the text); nothing is applied unless every section accepted.
  virtual Result<SettingsChange> readSettings(const json&) { return SettingsChange{}; }
  // Refuses, in the player's words, a move it cannot allow now (a run is writing into the
  // folder, or the new folder would overlap another). The request is answered {"ok": false,
  // "error": …} and nothing of it is applied.
  virtual Status admitSettings(const SettingsMove&) { return {}; }
  // After settings were saved: cached facts that depend on them are refreshed.
  virtual void settingsSaved() {}
};

}  // namespace korval
