#include "server/api/updates.h"

#include "base/http.h"
#include "config/config.h"
#include "updates/news.h"
#include "updates/push_watch.h"

namespace korval {

namespace {

class UpdatesApi : public Module {
 public:
  UpdatesApi(Config& cfg, NewsCache& news, std::function<bool()> clientCheck)
      : cfg_(cfg), news_(news), clientCheck_(std::move(clientCheck)) {}

  std::string_view area() const override { return "updates"; }
  std::vector<ModuleRoute> routes() override { return {}; }

  void addState(ordered_json& st) override { st["news"] = feedJSON(news_.get()); }

  void start(TaskGroup& tasks) override {
    tasks.spawn([this](std::stop_token stop) {
      do {
        std::string url = newsURL(cfg_.snapshot().manifestUrl);
        if (!url.empty()) news_.refresh(http::Client::status(), url, stop);
      } while (waitFor(stop, kNewsRefreshPause));
    });
    tasks.spawn([this](std::stop_token stop) {
      std::string url = resolvePushURL(cfg_.snapshot().pushUrl, defaultPushURL());
      watchPush(stop, url, http::Client::status(), clientCheck_);
    });
  }

 private:
  Config& cfg_;
  NewsCache& news_;
  std::function<bool()> clientCheck_;
};

}  // namespace

std::unique_ptr<Module> makeUpdatesApi(Config& cfg, NewsCache& news, std::function<bool()> clientCheck) {
  return std::make_unique<UpdatesApi>(cfg, news, std::move(clientCheck));
}

}  // namespace korval
