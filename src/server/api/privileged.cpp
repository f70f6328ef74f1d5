#include "server/api/privileged.h"

#include "config/state_dirs.h"
#include "privileged/permissions.h"

namespace korval {

namespace {

class PrivilegedApi : public Module {
 public:
  PrivilegedApi(Config& cfg, PrivilegedDeps deps) : cfg_(cfg), deps_(std::move(deps)) {}

  std::string_view area() const override { return "privileged"; }

  std::vector<ModuleRoute> routes() override {
    return {
        {"/api/cache/clear", [this](const ApiRequest&, Reply& res) { clearCache(res); }},
        {"/api/elevate", [this](const ApiRequest& req, Reply& res) { elevate(req, res); }},
    };
  }

 private:
  // The body is not read: the sweep takes nothing from the page.
  void clearCache(Reply& res) {
    auto sweep = clearClientCache(cfg_);
    if (!sweep) return writeError(res, 500, sweep.error().text());
    // Without an administrator prompt the page offers no retry; the permit is recorded all
    // the same, so that a retry asked for anyway hears why it cannot be done here.
    bool offered = offerElevatedRetry(*sweep, cfg_.clientDir(), deps_.grant);
    bool elevatable = offered && canElevate();
    writeJSON(res, cacheSweepReply(*sweep, elevatable));
  }

  // Blocks for as long as the administrator prompt and the child take.
  void elevate(const ApiRequest& req, Reply& res) {
    auto body = decodeObject(req, res);
    if (!body) return;
    auto op = body->find("op");
    if (op == body->end() || !op->is_string() || !isElevatedOp(op->get<std::string>()))
      return writeError(res, 400, "unknown operation");
    ElevationRequest request{.op = op->get<std::string>(),
                             .syncRunning = deps_.syncRunning && deps_.syncRunning(),
                             .clientDir = cfg_.clientDir(),
                             .stateDir = stateDir()};
    json reply = retryElevated(request, deps_.grant, deps_.elevate);
    writeJSON(res, reply);
  }

  // The folder of the settings file in use, where the child finds its own.
  fs::path stateDir() const {
    if (!cfg_.path().empty()) return cfg_.path().parent_path();
    auto dir = userStateDir();
    return dir ? *dir : fs::path();
  }

  Config& cfg_;
  PrivilegedDeps deps_;
};

}  // namespace

std::unique_ptr<Module> makePrivilegedApi(Config& cfg, PrivilegedDeps deps) {
  return std::make_unique<PrivilegedApi>(cfg, std::move(deps));
}

}  // namespace korval
