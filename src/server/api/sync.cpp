#include "server/api/sync.h"

#include "base/log.h"
#include "client/disk_room.h"
#include "client/running_game.h"
#include "config/speed_limit.h"

namespace korval {

namespace {

Status startClientChain(Config& cfg, Downloader& dl, const SyncActionDeps& deps, bool deep) {
  if (dl.running()) return fail("already running");
  if (deps.gameIsRunning ? deps.gameIsRunning() : gameIsRunning(cfg))
    return fail("World of Warcraft is running — close the game before updating.");
  SyncJob client = clientLegWithRoom(deep);
  if (!deep && !cfg.installed()) client.label = "install";
  std::vector<SyncJob> legs{client};
  if (deps.addonsLeg) legs.push_back(deps.addonsLeg(deep));
  if (deps.packsLeg) legs.push_back(deps.packsLeg(deep));
  if (auto started = startChainHeld(dl, legs, deps.holdFolder); !started) return started;
  if (deep) logf("repair started — every file will be re-hashed, this takes a while");
  return {};
}

class SyncApi : public Module {
 public:
  SyncApi(Config& cfg, Downloader& dl, SyncActionDeps deps)
      : cfg_(cfg), dl_(dl), deps_(std::move(deps)) {
    applySpeedLimit();
  }

  std::string_view area() const override { return "sync"; }

  std::vector<ModuleRoute> routes() override {
    return {
        {"/api/install", [this](const ApiRequest&, Reply& res) { writeOutcome(res, playerStart(false)); }},
        {"/api/repair", [this](const ApiRequest&, Reply& res) { writeOutcome(res, playerStart(true)); }},
        {"/api/cancel",
         [this](const ApiRequest&, Reply& res) {
           requestCancel(dl_);
           // A run stopped and waiting to try again ends as cancelled, its figures kept.
           if (deps_.retry && deps_.retry->cancel()) dl_.cancelStopped();
           writeOK(res);
         }},
        {"/api/retry",
         [this](const ApiRequest&, Reply& res) {
           if (!deps_.retry || !deps_.retry->retryNow()) return writeRefusal(res, "Nothing is waiting to be retried.");
           writeOK(res);
         }},
    };
  }

  void addState(ordered_json& st) override {
    st["progress"] = dl_.snapshot().toJSON();
    if (!deps_.retry) return;
    RetryState::View v = deps_.retry->view();
    if (v.tries == 0) return;
    st["retry"] = {{"waiting", v.waiting}, {"seconds_left", v.secondsLeft}, {"tries", v.tries},
                   {"cause", v.cause},     {"message", v.message}};
  }

  void start(TaskGroup& tasks) override {
    if (deps_.retry) tasks.spawn([retry = deps_.retry](std::stop_token stop) { retry->run(stop); });
  }

  // A run keeps writing into the folder it started with: moving the install folder under it
  // would leave the page pointing at one folder while the files go to the other.
  Status admitSettings(const SettingsMove& move) override {
    if (move.installDir && dl_.running())
      return fail("A download is running into the current install folder — cancel it or let it "
                  "finish, then change the folder.");
    return {};
  }

  // A new limit holds for the download that is running, too.
  void settingsSaved() override { applySpeedLimit(); }

 private:
  // The retrying watches the run from before it starts, so that one ending at once is seen.
  Status playerStart(bool deep) {
    if (dl_.running()) return fail("already running");  // a retried run's end stays watched
    if (deps_.retry) deps_.retry->playerStarting(deep);
    Status st = deep ? startRepair(cfg_, dl_, deps_) : startInstall(cfg_, dl_, deps_);
    if (!st && deps_.retry) deps_.retry->playerStartRefused();
    return st;
  }

  void applySpeedLimit() { dl_.setSpeedLimit(SpeedLimit::bytesPerSecond(cfg_.snapshot().speedLimit)); }

  Config& cfg_;
  Downloader& dl_;
  SyncActionDeps deps_;
};

}  // namespace

Status startInstall(Config& cfg, Downloader& dl, const SyncActionDeps& deps) {
  return startClientChain(cfg, dl, deps, false);
}

Status startRepair(Config& cfg, Downloader& dl, const SyncActionDeps& deps) {
  return startClientChain(cfg, dl, deps, true);
}

void requestCancel(Downloader& dl) {
  dl.cancel();
  logf("cancel requested");
}

std::unique_ptr<Module> makeSyncApi(Config& cfg, Downloader& dl, SyncActionDeps deps) {
  return std::make_unique<SyncApi>(cfg, dl, std::move(deps));
}

}  // namespace korval
