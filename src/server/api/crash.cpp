#include "server/api/crash.h"

#include "base/identity.h"
#include "base/log.h"
#include "build_settings.h"
#include "crash/crashupload.h"
#include "crash/redact.h"

namespace korval {

namespace {

// A body that does not decode is taken as having no note.
std::string noteOf(std::string_view body) {
  auto doc = parseJSON(body);
  if (!doc || !doc->is_object()) return "";
  return jsonString(*doc, "note").value_or("");
}

class CrashApi : public Module {
 public:
  explicit CrashApi(Config& cfg) : cfg_(cfg), system_(localIdentity().system) {}

  std::string_view area() const override { return "crash"; }

  std::vector<ModuleRoute> routes() override {
    return {
        {"/api/crash",
         [this](const ApiRequest&, Reply& res) {
           writeJSON(res, json(showCrashBundle(crashContextOf(cfg_))));
         }},
        {"/api/crash/save",
         [this](const ApiRequest&, Reply& res) {
           writeJSON(res, json(saveCrashReport(crashContextOf(cfg_))));
         }},
        {"/api/crash/send",
         [this](const ApiRequest& req, Reply& res) {
           writeJSON(res, json(sendCrashReport(crashContextOf(cfg_), noteOf(req.body))));
         }},
    };
  }

  // Sending needs an upload address and a token; without them only saving is offered.
  void addState(ordered_json& st) override {
    ConfigData d = cfg_.snapshot();
    st["crash_send_ready"] = crashSendReady(d.crashUrl, d.crashToken);
    // The consent line names the kind of account whose name a report carries.
    st["host_system"] = system_;
  }

 private:
  Config& cfg_;
  std::string system_;
};

}  // namespace

CrashContext crashContextOf(const Config& cfg) {
  ConfigData d = cfg.snapshot();
  CrashContext ctx;
  ctx.facts = crashFactsFromEnvironment(cfg.clientDir(), cfg.currentPassword());
  ctx.target = {d.crashUrl, d.crashToken, cfg.onDevChannel()};
  ctx.stateDir = cfg.path().parent_path();
  ctx.launcherVersion = build::kVersion;
  ctx.launcherLog = logSnapshot();
  return ctx;
}

CrashSummarySource crashSummarySourceOf(const Config& cfg) {
  return [&cfg]() -> std::optional<std::string> {
    auto files = readCrashBundle(crashContextOf(cfg).facts);
    if (!files || files->empty()) return std::nullopt;
    return crashSummary(*files);
  };
}

std::unique_ptr<Module> makeCrashApi(Config& cfg) { return std::make_unique<CrashApi>(cfg); }

}  // namespace korval
