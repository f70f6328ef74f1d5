#include "server/api/channel.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace korval {

namespace {

// How often the folders are looked at for the seed offer: the poll itself reads memory only.
constexpr auto kSeedFactsPeriod = std::chrono::seconds(2);

class ChannelApi : public Module {
 public:
  ChannelApi(Config& cfg, Downloader& dl, SeedDeps deps) : cfg_(cfg), dl_(dl), deps_(std::move(deps)) {
    refreshSeedFacts();
  }

  std::string_view area() const override { return "channel"; }

  std::vector<ModuleRoute> routes() override {
    return {{"/api/channel/seed", [this](const ApiRequest&, httplib::Response& res) { seed(res); }}};
  }

  void addState(ordered_json& st) override {
    std::lock_guard lock(mu_);
    st["can_seed"] = canSeed_;
    st["seed_from"] = seedFrom_;
  }

  void start(TaskGroup& tasks) override { tasks.every(kSeedFactsPeriod, [this] { refreshSeedFacts(); }); }

  void settingsSaved() override { refreshSeedFacts(); }

 private:
  void seed(httplib::Response& res) {
    auto started = startSeed(cfg_, dl_, deps_);
    if (!started) return writeRefusal(res, started.error().text());
    refreshSeedFacts();
    writeJSON(res, ordered_json{{"ok", true}, {"from", started->from}, {"to", started->to}});
  }

  void refreshSeedFacts() {
    bool can = canSeed(cfg_);
    std::string from = seedSource(cfg_);
    std::lock_guard lock(mu_);
    canSeed_ = can;
    seedFrom_ = std::move(from);
  }

  Config& cfg_;
  Downloader& dl_;
  SeedDeps deps_;
  std::mutex mu_;
  bool canSeed_ = false;
  std::string seedFrom_;
};

}  // namespace

std::unique_ptr<Module> makeChannelApi(Config& cfg, Downloader& dl, SeedDeps deps) {
  return std::make_unique<ChannelApi>(cfg, dl, std::move(deps));
}

}  // namespace korval
