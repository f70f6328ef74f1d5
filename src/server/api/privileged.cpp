#include "server/api/privileged.h"

#include "privileged/elevated_retry.h"
#include "privileged/permissions.h"

namespace korval {

namespace {

class PrivilegedApi : public Module {
 public:
  PrivilegedApi(Config& cfg, ElevationGrant& grant) : cfg_(cfg), grant_(grant) {}

  std::string_view area() const override { return "privileged"; }

  std::vector<ModuleRoute> routes() override {
    return {{"/api/cache/clear", [this](const ApiRequest&, httplib::Response& res) { clearCache(res); }}};
  }

 private:
  // The body is not read: the sweep takes nothing from the page.
  void clearCache(httplib::Response& res) {
    auto sweep = clearClientCache(cfg_);
    if (!sweep) return writeError(res, 500, sweep.error().text());
    // Without an administrator prompt there is no retry to offer, and no permit to record.
    bool elevatable = canElevate() && offerElevatedRetry(*sweep, cfg_.clientDir(), grant_);
    writeJSON(res, cacheSweepReply(*sweep, elevatable));
  }

  Config& cfg_;
  ElevationGrant& grant_;
};

}  // namespace

std::unique_ptr<Module> makePrivilegedApi(Config& cfg, ElevationGrant& grant) {
  return std::make_unique<PrivilegedApi>(cfg, grant);
}

}  // namespace korval
