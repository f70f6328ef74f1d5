#include "server/api/client.h"

#include <mutex>

#include "base/desktop.h"
#include "base/log.h"
#include "base/text.h"
#include "client/inspect.h"
#include "client/launch.h"

namespace korval {

namespace {

// The folder /api/browse opens: the live folder, the developer folder (the live one when the
// developer build shares it), or the current client folder.
std::string browseFolder(const Config& cfg, const std::optional<std::string>& channel) {
  ConfigData d = cfg.snapshot();
  if (channel == "live") return d.installDir;
  if (channel == "dev") {
    std::string dev = trimSpace(d.devInstallDir);
    return dev.empty() ? d.installDir : dev;
  }
  return cfg.clientDir();
}

class ClientApi : public Module {
 public:
  ClientApi(Config& cfg, ClientCheck& check, ClientFacts& facts, LaunchedGames games,
            CrashSummarySource crashSummary)
      : cfg_(cfg), check_(check), facts_(facts), games_(std::move(games)), crashSummary_(std::move(crashSummary)) {}

  std::string_view area() const override { return "client"; }

  std::vector<ModuleRoute> routes() override {
    return {
        {"/api/play", [this](const ApiRequest&, Reply& res) { play(res); }},
        {"/api/browse", [this](const ApiRequest& req, Reply& res) { browse(req, res); }},
        {"/api/inspect",
         [this](const ApiRequest& req, Reply& res) {
           auto info = inspectRequest(cfg_, req.body);
           if (!info) return writeError(res, 400, info.error().text());
           writeJSON(res, *info);
         }},
        {"/api/check",
         [this](const ApiRequest&, Reply& res) {
           // The page asks when it comes back into view; a check already running answers for it.
           check_.recheck();
           writeOK(res);
         }},
    };
  }

  void addState(ordered_json& st) override {
    ClientFacts::Values v = facts_.get();
    st["cvar_specs"] = cvarSpecsJSON(v.cvarSpecs);
    ordered_json current = ordered_json::object();
    for (const auto& [k, value] : v.current) current[k] = value;
    st["client_current"] = current;
    st["password_storage"] = v.autoLoginReady;
    st["game_running"] = games_.running();
    if (auto early = games_.earlyExit()) {
      ordered_json exit{{"launch", early->launch}, {"how", early->how}, {"seconds", early->ran.count()}};
      exit["code"] = early->code ? ordered_json(*early->code) : ordered_json(nullptr);
      st["game_exit"] = exit;
    }
    if (auto summary = check_.get(); !summary.empty()) st["client_check"] = summary;
    if (auto bytes = check_.size(); bytes > 0) st["client_update_bytes"] = bytes;
    st["client_broken"] = check_.broken();
    if (auto room = check_.room())
      st["disk_room"] = {{"need", room->need}, {"free", room->free}, {"enough", room->enough()},
                         {"note", roomText(*room)}};
  }

  void start(TaskGroup& tasks) override {
    tasks_ = &tasks;
    facts_.refresh(cfg_);
    tasks.spawn([this](std::stop_token) { check_.verifyClient(); });
    tasks.spawn([this](std::stop_token stop) { check_.watchClient(kClientWatchInterval, stop); });
    // Skipped by the check itself while a download runs.
    tasks.every(kIdleRecheckInterval, [this] { check_.verifyClient(); }, kIdleRecheckInterval);
  }

  void settingsSaved() override {
    facts_.refresh(cfg_);
    // Another realm's manifest: what was found against the old one goes, and the client is
    // checked against the new one.
    if (check_.forgetOtherManifest() && tasks_) tasks_->spawn([this](std::stop_token) { check_.verifyClient(); });
  }

 private:
  void play(Reply& res) {
    // One start at a time, so two quick clicks cannot both pass the check.
    std::lock_guard lock(playing_);
    if (games_.running()) return writeRefusal(res, "The game is already running.");
    // A client with files gone or cut short would not run: the page's button turns to Update.
    if (auto broken = check_.brokenBeforePlay(); !broken.empty()) {
      logf("Play needs an Update first: {} missing or cut short", countOf(int64_t(broken.size()), "file"));
      return writeJSON(res, ordered_json{{"ok", false}, {"error", check_.get()}, {"update", true}});
    }
    if (auto launched = launch(cfg_, crashSummary_, games_); !launched) {
      logf("launch failed: {}", launched.error().text());
      return writeRefusal(res, launched.error().text());
    }
    // Launching rewrote Config.wtf.
    facts_.refresh(cfg_);
    writeOK(res);
  }

  void browse(const ApiRequest& req, Reply& res) {
    std::optional<std::string> channel;
    if (!trimSpace(req.body).empty()) {
      auto body = parseJSON(req.body);
      if (!body || !body->is_object()) return writeError(res, 400, "bad JSON");
      channel = jsonString(*body, "channel");
    }
    std::string dir = browseFolder(cfg_, channel);
    if (!dir.empty()) {
      std::error_code ec;
      fs::create_directories(dir, ec);
      (void)openFolder(dir);
    }
    writeOK(res);
  }

  Config& cfg_;
  ClientCheck& check_;
  ClientFacts& facts_;
  LaunchedGames games_;
  CrashSummarySource crashSummary_;
  TaskGroup* tasks_ = nullptr;  // the run's tasks, once started
  std::mutex playing_;
};

}  // namespace

std::unique_ptr<Module> makeClientApi(Config& cfg, ClientCheck& check, ClientFacts& facts,
                                      LaunchedGames games, CrashSummarySource crashSummary) {
  return std::make_unique<ClientApi>(cfg, check, facts, std::move(games), std::move(crashSummary));
}

}  // namespace korval
