#include "server/api/updates.h"

#include <thread>

#include "base/http.h"
#include "base/log.h"
#include "build_settings.h"
#include "config/state_dirs.h"
#include "updates/cancel.h"
#include "updates/news.h"
#include "updates/push_watch.h"
#include "updates/restart.h"
#include "updates/selfupdate.h"
#include "updates/selfupdate_action.h"

namespace korval {

namespace {

// The answer reaches the page before the process ends and the new launcher takes over.
constexpr auto kQuitAfterUpdate = std::chrono::milliseconds(400);

class UpdatesApi : public Module {
 public:
  UpdatesApi(Config& cfg, UpdatesWiring wiring)
      : cfg_(cfg), w_(std::move(wiring)), updater_(selfUpdateSteps()) {}

  std::string_view area() const override { return "updates"; }

  std::vector<ModuleRoute> routes() override {
    return {{"/api/selfupdate", [this](const ApiRequest&, Reply& res) { selfUpdate(res); }}};
  }

  void addState(ordered_json& st) override {
    st["news"] = feedJSON(w_.news.get());
    if (UpdateInfo offer = w_.update.get(); offer.available()) st["update"] = updateInfoJSON(offer);
  }

  void start(TaskGroup& tasks) override {
    tasks.spawn([this](std::stop_token stop) {
      w_.update.runChecks(stop, [this](std::stop_token s) {
        return checkForUpdateResult(http::Client::status(), build::kVersion, w_.sources(), interruptOn(s));
      });
    });
    tasks.spawn([this](std::stop_token stop) {
      w_.news.runRefreshes(stop, http::Client::status(), [this] { return newsURL(cfg_.snapshot().manifestUrl); });
    });
    tasks.spawn([this](std::stop_token stop) {
      std::string url = resolvePushURL(cfg_.snapshot().pushUrl, defaultPushURL());
      watchPush(
          stop, url, http::Client::status(),
          [this] {
            w_.update.requestCheck();
            return w_.clientCheck();
          },
          steadyClock(), w_.pushOpened);
    });
  }

 private:
  SelfUpdater::Steps selfUpdateSteps() {
    return {
        .install = [](const UpdateInfo& offer) {
          return applyUpdate(executablePath(), http::Client::selfUpdate(), offer.download, offer.size,
                             offer.sha256);
        },
        .restart = [this](const std::filesystem::path& installed) {
          if (w_.handOver) w_.handOver(true);
          Status started = restartInto(installed);
          if (!started && w_.handOver) w_.handOver(false);
          return started;
        },
    };
  }

  void selfUpdate(Reply& res) {
    SelfUpdateReply reply = updater_.run(w_.syncRunning(), w_.update.get());
    writeJSON(res, selfUpdateReplyJSON(reply));
    if (reply.ok && w_.quit)
      std::thread([quit = w_.quit] {
        std::this_thread::sleep_for(kQuitAfterUpdate);
        quit();
      }).detach();
  }

  Config& cfg_;
  UpdatesWiring w_;
  SelfUpdater updater_;
};

}  // namespace

UpdateSources launcherUpdateSources(const Config& cfg) {
  auto exe = executablePath();
  return publishedUpdateSources(cfg.snapshot().manifestUrl, build::kRealmHost, build::kReleasesUrl,
                                exe ? *exe : std::filesystem::path());
}

std::unique_ptr<Module> makeUpdatesApi(Config& cfg, UpdatesWiring wiring) {
  return std::make_unique<UpdatesApi>(cfg, std::move(wiring));
}

}  // namespace korval
