/*
 * Answers requests to switch the channel, set the developer folder, start a seed, preview an
 * update and take chosen files. The handlers turn a request into calls to the channel functions
 * and their results into replies, keeping refusals apart from internal errors. Two timers work
 * beside them: one looks at the folders for the seed offer, the other probes the developer
 * channel. The state document reads the stored seed facts under a mutex, and the handlers that
 * change channel or folder refresh those facts before they reply.
 */
#include "server/api/channel.h"

#include <chrono>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "channel/channelswitch.h"
#include "channel/devfolder.h"
#include "channel/devprobe.h"
#include "channel/selectedupdate.h"
#include "channel/updatepreview.h"
#include "client/running_game.h"
#include "server/api/sync.h"
#include "sync/config_target.h"

namespace korval {

namespace {

// How often the folders are looked at for the seed offer: the poll itself reads memory only.
constexpr auto kSeedFactsPeriod = std::chrono::seconds(2);
constexpr std::string_view kGameRunning = "World of Warcraft is running — close the game first.";

class ChannelApi : public Module {
 public:
  ChannelApi(Config& cfg, Downloader& dl, ChannelDeps deps) : cfg_(cfg), dl_(dl), deps_(std::move(deps)) {
    // Fills the seed facts at once, so the first state document does not have to wait for the
    // timer.
    refreshSeedFacts();
  }

  std::string_view area() const override { return "channel"; }

  std::vector<ModuleRoute> routes() override {
    return {{"/api/channel", [this](const ApiRequest& req, Reply& res) { switchTo(req, res); }},
            {"/api/channel/folder", [this](const ApiRequest& req, Reply& res) { folder(req, res); }},
            {"/api/channel/seed", [this](const ApiRequest&, Reply& res) { seed(res); }},
            {"/api/plan", [this](const ApiRequest&, Reply& res) { plan(res); }},
            {"/api/update/selected", [this](const ApiRequest& req, Reply& res) { selected(req, res); }}};
  }

  void addState(ordered_json& st) override {
    // Being on the developer channel is enough by itself, so the way back stays open when the
    // probe does not find that channel.
    st["channel_switchable"] = probe_.available() || cfg_.onDevChannel();
    std::lock_guard lock(mu_);
    st["can_seed"] = canSeed_;
    st["seed_from"] = seedFrom_;
  }

  void start(TaskGroup& tasks) override {
    tasks.every(kSeedFactsPeriod, [this] { refreshSeedFacts(); });
    tasks.every(kDevProbePeriod, [this] { probe_.probe(http::Client::status(), cfg_.manifestURLFor("dev")); });
  }

  // A live folder moved into the developer build's own folder, or around it, is refused as
  // the developer folder is when it is chosen.
  Status admitSettings(const SettingsMove& move) override {
    // There is nothing to compare unless the live folder moves and the developer build has a
    // folder of its own.
    if (!move.installDir || !cfg_.separateDevDir()) return {};
    return checkDevFolderApart(*move.installDir, cfg_.snapshot().devInstallDir);
  }

  void settingsSaved() override { refreshSeedFacts(); }

 private:
  bool gameRunning() const { return deps_.gameIsRunning ? deps_.gameIsRunning() : gameIsRunning(cfg_); }

  void switchTo(const ApiRequest& req, Reply& res) {
    auto body = decodeObject(req, res);
    if (!body) return;
    // A request without a channel is passed on as an empty name, and switchChannel decides what to
    // answer.
    std::string requested = jsonString(*body, "channel").value_or("");
    SwitchDeps deps{.gameIsRunning = deps_.gameIsRunning,
                    .holdFolder = deps_.holdFolder,
                    .packsLeg = deps_.packsLeg,
                    .forgetClientCheck = deps_.forgetClientCheck,
                    .addons = deps_.addons};
    auto switched = switchChannel(cfg_, dl_, requested, deps);
    if (!switched && switched.error().internal) return writeError(res, 500, switched.error().error.text());
    if (!switched) return writeRefusal(res, switched.error().error.text());
    refreshSeedFacts();
    ordered_json reply{{"ok", true}, {"channel", switched->channel}, {"changed", switched->changed}};
    if (switched->changed) reply["syncing"] = switched->syncing;
    // The key is present whenever the folder is shared, with null when nothing was removed.
    if (switched->shared) reply["removed"] = switched->removed.empty() ? ordered_json(nullptr) : ordered_json(switched->removed);
    writeJSON(res, reply);
  }

  void folder(const ApiRequest& req, Reply& res) {
    auto body = decodeObject(req, res);
    if (!body) return;
    if (dl_.running()) return writeRefusal(res, "a sync is running — let it finish first");
    if (gameRunning()) return writeRefusal(res, kGameRunning);
    bool separate = body->value("separate", false);
    auto dir = devFolderChoice(cfg_, separate, jsonString(*body, "path"));
    if (!dir) return writeRefusal(res, dir.error().text());
    if (auto saved = setDevFolder(cfg_, *dir); !saved) return writeError(res, 500, saved.error().text());
    // Done only after the new folder was saved, so a refused or failed change keeps the earlier
    // client check.
    if (deps_.forgetClientCheck) deps_.forgetClientCheck();
    refreshSeedFacts();
    writeJSON(res, ordered_json{{"ok", true}, {"separate", cfg_.separateDevDir()}, {"dir", devDirFor(cfg_)}});
  }

  void seed(Reply& res) {
    auto started = startSeed(cfg_, dl_, {.gameIsRunning = deps_.gameIsRunning, .holdFolder = deps_.holdFolder});
    if (!started) return writeRefusal(res, started.error().text());
    refreshSeedFacts();
    writeJSON(res, ordered_json{{"ok", true}, {"from", started->from}, {"to", started->to}});
  }

  void plan(Reply& res) {
    auto current = deps_.clientManifest ? deps_.clientManifest(cfg_) : fetchPlainClientManifest(cfg_);
    if (!current) return writeRefusal(res, current.error().text());
    std::optional<Manifest> live;
    // The live manifest is only needed for comparison on the developer channel. If it cannot be
    // fetched, the preview is made without it.
    if (cfg_.onDevChannel()) {
      auto fetched = fetchManifest(cfg_.manifestURLFor("live"));
      if (fetched) live = std::move(*fetched);
      else logf("could not read the live manifest for comparison: {}", fetched.error().text());
    }
    auto preview = previewUpdate(syncTargetOf(cfg_), *current, live);
    if (!preview) return writeRefusal(res, preview.error().text());
    ordered_json reply{{"ok", true}, {"version", preview->version}, {"channel", cfg_.clientChannel()}};
    reply["files"] = ordered_json::array();
    for (const auto& row : preview->files) reply["files"].push_back(row);
    reply["total"] = preview->total;
    reply["outdated"] = preview->outdated;
    reply["swappable"] = preview->swappable;
    writeJSON(res, reply);
  }

  void selected(const ApiRequest& req, Reply& res) {
    auto body = decodeObject(req, res);
    if (!body) return;
    std::vector<std::string> paths;
    // Entries that are not strings are skipped, and a missing or mistyped list leaves paths empty
    // for selectedUpdate to judge.
    if (auto p = body->find("paths"); p != body->end() && p->is_array())
      for (const auto& item : *p)
        if (item.is_string()) paths.push_back(item.get<std::string>());
    auto update = selectedUpdate(cfg_, paths, jsonString(*body, "from").value_or(""));
    if (!update) return writeRefusal(res, update.error().text());
    if (gameRunning()) return writeRefusal(res, kGameRunning);

    // Unlike the folder change, a running download is no refusal here: the job can wait behind it.
    auto started = startOrQueue(dl_, {update->job}, deps_.holdFolder);
    if (!started) return writeRefusal(res, started.error().text());
    // Neither starting nor queueing worked, so nothing is pending and the player has to ask again.
    if (*started == ChainStart::Missed)
      return writeRefusal(res, "a sync started while this was being prepared — try again");
    ordered_json reply{{"ok", true}};
    if (*started == ChainStart::Queued) {
      logf("selected files queued behind the running download");
      reply["queued"] = true;
    } else {
      logf("taking {} from the {}, chosen by hand", countOf(int64_t(update->count), "file"), update->from);
    }
    reply["count"] = update->count;
    reply["from"] = update->from;
    writeJSON(res, reply);
  }

  void refreshSeedFacts() {
    // Both answers are worked out before the lock is taken, so a state poll never waits for the
    // folders to be read. They are then stored under one lock, so a poll cannot see a new canSeed_
    // beside an old seedFrom_.
    bool can = canSeed(cfg_);
    std::string from = seedSource(cfg_);
    std::lock_guard lock(mu_);
    canSeed_ = can;
    seedFrom_ = std::move(from);
  }

  Config& cfg_;
  Downloader& dl_;
  ChannelDeps deps_;
  DevChannelProbe probe_;
  // Guards canSeed_ and seedFrom_, which the timer, the handlers and the state document share.
  std::mutex mu_;
  bool canSeed_ = false;
  std::string seedFrom_;
};

}  // namespace

std::unique_ptr<Module> makeChannelApi(Config& cfg, Downloader& dl, ChannelDeps deps) {
  return std::make_unique<ChannelApi>(cfg, dl, std::move(deps));
}

}  // namespace korval
