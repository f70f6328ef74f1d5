/*
 * Serves the add-on list, install and removal requests, and runs a background watch over the same
 * add-on bundle. An install or removal passes through readSelection, which checks the names, then
 * through the refusal tests, and only then changes records or folders or starts a sync. The
 * delivery record decides whether a folder counts as the launcher's or the player's, and the
 * requests, the watch and the chain leg ask it through the same helper. Installs and updates go to
 * the downloader as sync jobs, while a removal is done within the request.
 */
#include "server/api/addons.h"

#include <filesystem>

#include "base/log.h"
#include "base/text.h"
#include "client/running_game.h"
#include "content/addonbundle.h"
#include "content/addonlist.h"
#include "content/addonremoval.h"
#include "content/managedaddons.h"
#include "sync/config_target.h"

namespace korval {

namespace {

namespace fs = std::filesystem;

const std::string kAddonsFolder = "Interface/AddOns";

// The names of a selection body; false after a 400 reply. Every name is checked before
// anything changes, so a refused name leaves the whole request undone.
bool readSelection(const ApiRequest& req, const Config& cfg, Reply& res,
                   std::vector<std::string>& names) {
  auto body = decodeObject(req, res);
  if (!body) return false;
  auto list = body->find("addons");
  // A missing or null list is accepted and leaves names empty. The sync handler refuses that,
  // while the remove handler carries on and reports 0 removed.
  if (list != body->end() && !list->is_null()) {
    if (!list->is_array()) {
      writeError(res, 400, "bad JSON: addons: expected a list of add-on names");
      return false;
    }
    for (const auto& n : *list) {
      if (!n.is_string()) {
        writeError(res, 400, "bad JSON: addons: expected a list of add-on names");
        return false;
      }
      names.push_back(trimSpace(n.get<std::string>()));
    }
  }
  // addonDir serves as the check here: its folder is not kept, only its refusal is passed on.
  for (const auto& n : names)
    if (auto dir = addonDir(cfg.clientDir(), n); !dir) {
      writeError(res, 400, dir.error().text());
      return false;
    }
  return true;
}

// Folders of the player's that the launcher once installed from the bundle: the delivery
// record still lists files of theirs.
bool wasPublished(const std::vector<std::string>& delivered, const std::string& folder) {
  // The closing slash keeps a folder Foo from matching the files of FooBar. Recorded paths may
  // hold backslashes, so they are turned into slashes before the comparison, which does regard
  // case.
  std::string prefix = std::string(kAddonsPrefix) + folder + "/";
  for (const auto& path : delivered)
    if (replaceAll(path, "\\", "/").starts_with(prefix)) return true;
  return false;
}

// The launcher installed the add-on folder: the delivery record lists files of it.
bool launcherInstalledAddon(const Config& cfg, const std::string& folder) {
  return cfg.delivery().hasSource(cfg.clientDir(), deliveredByAddon(folder));
}

// The list an add-on sync reads: the one the cached bundle came from.
std::string addonSyncSource(const Config& cfg, const AddonSource& source) {
  // An empty active address means there is no such list to name, so the channel's own is used.
  std::string active = source.activeURL();
  return active.empty() ? cfg.channelAddonManifestURL() : active;
}

// Used by both the watch and the chain leg, so the two agree on which add-ons the launcher
// manages.
ManagedAddons managedAddonsOf(const Config& cfg, const Manifest& bundle) {
  return managedAddons(bundle, [&cfg](const std::string& folder) { return launcherInstalledAddon(cfg, folder); });
}

// The configuration, the downloader and the add-on source are held by reference and must outlive
// the module and its watch.
class AddonsApi : public Module {
 public:
  AddonsApi(Config& cfg, Downloader& dl, AddonsWiring w) : cfg_(cfg), dl_(dl), w_(std::move(w)) {}

  std::string_view area() const override { return "content"; }

  std::vector<ModuleRoute> routes() override {
    return {
        {"/api/addons", [this](const ApiRequest&, Reply& res) { list(res); }},
        {"/api/addons/sync", [this](const ApiRequest& req, Reply& res) { sync(req, res); }},
        {"/api/addons/remove", [this](const ApiRequest& req, Reply& res) { remove(req, res); }},
    };
  }

  // The same revision that the list reply carries, so a caller can tell whether its list is still
  // current.
  void addState(ordered_json& st) override { st["addon_revision"] = w_.source.revision(); }

  void start(TaskGroup& tasks) override {
    tasks.spawn([this](std::stop_token stop) {
      // The first pass runs without waiting or asking for a change. After that a pass is made only
      // when the source reports one, and the loop ends when waitFor returns false.
      syncManagedAddons();
      while (waitFor(stop, w_.watchInterval)) {
        if (!w_.source.changed()) continue;
        logf("the add-on bundle was republished");
        syncManagedAddons();
      }
    });
  }

  void settingsSaved() override {
    // Passes the addresses in the order makeAddonSource uses, the channel's list first and the
    // live one second, so the source follows a channel change without being rebuilt.
    w_.source.retarget(cfg_.channelAddonManifestURL(), cfg_.addonManifestURLFor("live"));
  }

 private:
  bool gameRunning() const { return w_.gameIsRunning ? w_.gameIsRunning() : gameIsRunning(cfg_); }

  std::string syncSource() const { return addonSyncSource(cfg_, w_.source); }

  Status startChain(SyncJob job) {
    return startChainHeld(dl_, {std::move(job)}, w_.holdFolder);
  }

  bool launcherInstalled(const std::string& folder) const { return launcherInstalledAddon(cfg_, folder); }

  // A folder of that name is in Interface/AddOns, but the launcher did not install it.
  bool playersFolder(const std::string& folder) const {
    auto p = cfg_.clientPath(std::string(kAddonsPrefix) + folder);
    std::error_code ec;
    // Looks at the entry itself without following a link, so even a link whose target is gone
    // counts as the player's. A lookup error counts as no folder.
    return p && fs::exists(fs::symlink_status(*p, ec)) && !launcherInstalled(folder);
  }

  void list(Reply& res) {
    auto bundle = w_.source.get();
    if (!bundle) return writeRefusal(res, bundle.error().text());
    auto exists = [this](const std::string& rel) {
      auto p = cfg_.clientPath(rel);
      std::error_code ec;
      return p && fs::exists(*p, ec);
    };
    auto addonsDir = cfg_.clientPath(kAddonsFolder);
    AddonFolders folders{exists, [this](const std::string& f) { return launcherInstalled(f); },
                         [this](const std::string& f) { return playersFolder(f); }};
    // When the add-ons folder's path cannot be formed, the list is still built, with an empty path
    // in its place.
    AddonList rows = buildAddonList(*bundle->manifest, bundle->meta, folders, addonsDir ? *addonsDir : fs::path());
    ordered_json reply;
    reply["ok"] = true;
    reply["addons"] = ordered_json::array();
    for (const auto& row : rows.addons) reply["addons"].push_back(row);
    // Stays null when there are no orphans, and the first push_back turns it into an array. The
    // addons key differs: it is an empty array when there are no rows.
    reply["orphaned"] = nullptr;
    std::vector<std::string> delivered = cfg_.snapshot().deliveredOptional;
    for (const auto& row : rows.orphaned) {
      ordered_json j = row;
      if (wasPublished(delivered, row.name)) j["was_published"] = true;
      reply["orphaned"].push_back(std::move(j));
    }
    reply["revision"] = w_.source.revision();
    writeJSON(res, reply);
  }

  // The refusals all come before forgetDelivered, so a refused request leaves the delivery record
  // and the saved configuration as they were. One clashing folder refuses the whole selection.
  void sync(const ApiRequest& req, Reply& res) {
    std::vector<std::string> names;
    if (!readSelection(req, cfg_, res, names)) return;
    if (dl_.running()) return writeRefusal(res, "already running");
    if (!cfg_.installed()) return writeRefusal(res, "install the game client first — add-ons go inside it");
    if (names.empty()) return writeRefusal(res, "no add-ons selected");
    if (gameRunning()) return writeRefusal(res, "World of Warcraft is running — close the game before updating.");
    for (const auto& n : names)
      if (playersFolder(n)) return writeRefusal(res, addonClashNote(n));
    // A chosen add-on comes back in full, even files the player deleted after an earlier install.
    for (const auto& n : names) cfg_.forgetDelivered(std::string(kAddonsPrefix) + n + "/");
    // A failed save is only logged, and the install goes on.
    if (auto saved = cfg_.save(); !saved) logf("could not record add-on selection: {}", saved.error().text());
    std::set<std::string> required;
    std::shared_ptr<const Manifest> checked;  // the bundle that was checked, not a later fetch
    // A bundle that cannot be read does not stop the install: the job then gets no checked
    // manifest and an empty set of required add-ons.
    if (auto bundle = w_.source.get()) {
      required = requiredAddons(*bundle->manifest);
      checked = bundle->manifest;
    }
    // Building a set from the names drops duplicates. The closing false is the argument that
    // managedAddonsLeg fills with deep.
    SyncJob job = addonSyncJob(syncSource(), std::move(checked), {names.begin(), names.end()}, std::move(required), false);
    job.label = "add-on install";
    writeOutcome(res, startChain(std::move(job)));
  }

  void remove(const ApiRequest& req, Reply& res) {
    std::vector<std::string> names;
    if (!readSelection(req, cfg_, res, names)) return;
    if (dl_.running()) return writeRefusal(res, "a sync is running");
    if (gameRunning()) return writeRefusal(res, "World of Warcraft is running — close the game before removing add-ons.");
    for (const auto& n : names) {
      if (auto removed = removeAddonFolder(cfg_.clientDir(), n); !removed)
        return writeRefusal(res, "could not remove " + n + ": " + removed.error().text());
      // Forgotten only once the folder is gone. From here launcherInstalled no longer holds for
      // the add-on, so the watch does not count it among the installed optional ones and bring it
      // back.
      cfg_.delivery().forgetSource(cfg_.clientDir(), deliveredByAddon(n));
      logf("removed add-on {}", n);
    }
    if (auto saved = cfg_.delivery().save(); !saved) logf("{}", saved.error().text());
    ordered_json reply;
    reply["ok"] = true;
    // Counts the names in the request, so an empty selection gives 0.
    reply["removed"] = names.size();
    writeJSON(res, reply);
  }

  // Keeps required add-ons and installed optional ones in step with the bundle; silent on
  // every failure, the watch tries again at its next turn. The log says which add-ons are
  // installed and which updated, and the run is named for that.
  void syncManagedAddons() {
    if (!cfg_.installed() || dl_.running() || gameRunning()) return;
    auto bundle = w_.source.get();
    if (!bundle) return;
    ManagedAddons managed = managedAddonsOf(cfg_, *bundle->manifest);
    if (!managed.any) return;
    // The plan is made first to learn whether there is work at all. An empty one ends here, so a
    // pass with nothing to do starts no run and logs nothing.
    auto plan = buildPlan(syncTargetOf(cfg_), *bundle->manifest, true, managed.keep);
    if (!plan || plan->empty()) return;
    // Sorts the work by the delivery record as it stands before the run begins.
    AddonWork work = addonWorkSummary(*plan, [this](const std::string& f) { return launcherInstalled(f); });
    SyncJob job = addonSyncJob(syncSource(), bundle->manifest, managed.installed, managed.required, true);
    // The install label is left for a run without updates; one that has both is named an update.
    job.label = work.updates ? "add-on update" : "add-on install";
    logf("add-ons: {}", work.text);
    (void)startChain(std::move(job));  // a run that began meanwhile wins; the next republish retries
  }

  Config& cfg_;
  Downloader& dl_;
  AddonsWiring w_;
};

}  // namespace

std::unique_ptr<AddonSource> makeAddonSource(Config& cfg) {
  // Asks for the folder on each call, so a moved client is followed. The configuration is captured
  // by reference and must outlive the source.
  auto localTOC = [&cfg](const std::string& folder) -> std::optional<std::string> {
    auto dir = cfg.clientPath(kAddonsFolder);
    if (!dir) return std::nullopt;
    return readAddonTOC(*dir, folder);
  };
  return std::make_unique<AddonSource>(cfg.channelAddonManifestURL(), cfg.addonManifestURLFor("live"),
                                       http::Client::status(), std::move(localTOC));
}

SyncJob managedAddonsLeg(Config& cfg, AddonSource& source, bool deep) {
  SyncJob leg;
  leg.phase = "Checking add-ons";
  // Runs when the chain reaches the leg, so bundle and delivery record are read as they are then,
  // not as they were when the chain was built. Both captured references must stay valid until that
  // moment.
  leg.expand = [&cfg, &source, deep]() -> Result<std::vector<SyncJob>> {
    std::vector<SyncJob> jobs;
    auto bundle = source.get();
    if (!bundle) {
      logf("could not check add-ons: {}", bundle.error().text());
      // Returning the empty list, not an error, is what lets the chain go on.
      return jobs;
    }
    ManagedAddons managed = managedAddonsOf(cfg, *bundle->manifest);
    if (managed.any)
      jobs.push_back(addonSyncJob(addonSyncSource(cfg, source), bundle->manifest, managed.installed,
                                  managed.required, deep));
    return jobs;
  };
  return leg;
}

std::unique_ptr<Module> makeAddonsApi(Config& cfg, Downloader& dl, AddonsWiring wiring) {
  return std::make_unique<AddonsApi>(cfg, dl, std::move(wiring));
}

}  // namespace korval
