/*
 * Answers the page's requests to list, tick and untick content packs. Tick and untick pass the
 * same gates in turn: decode the body, refuse while the game runs, then look the id up in the
 * index from the shared source. A tick becomes one job that the Downloader starts or queues, while
 * an untick removes the files within the request itself. The enabled flag in the configuration
 * changes only after the job was accepted or the removal succeeded, so a refusal before that
 * leaves the player's choice as it was.
 */
#include "server/api/packs.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "client/running_game.h"
#include "content/packclaims.h"
#include "content/packsync.h"

namespace korval {

namespace {

constexpr std::string_view kGameRunning = "World of Warcraft is running — close the game first.";

// The request's pack id and depth, and the player's files the player agreed to have replaced
// (kept in the backup folder); none after a 400 reply.
struct PackRequest {
  std::string id;
  bool deep = false;
  std::set<std::string> replace;
};

constexpr std::string_view kBadRequest =
    "bad JSON: expected \"id\" as text, \"deep\" as true or false and \"replace\" as a list of paths";

// A key that is absent or null takes its default, while one of the wrong type refuses the whole
// request: "deep": null reads as false, but "deep": 1 gets the 400. A missing id passes as an
// empty string and is left for findPack to look up. An empty "replace" list is valid and agrees to
// nothing.
std::optional<PackRequest> readPackRequest(const ApiRequest& req, Reply& res) {
  auto body = decodeObject(req, res);
  if (!body) return std::nullopt;
  PackRequest out;
  auto id = body->find("id");
  auto deep = body->find("deep");
  auto replace = body->find("replace");
  bool badReplace = replace != body->end() && !replace->is_null() &&
                    (!replace->is_array() ||
                     !std::all_of(replace->begin(), replace->end(), [](const json& p) { return p.is_string(); }));
  if ((id != body->end() && !id->is_null() && !id->is_string()) ||
      (deep != body->end() && !deep->is_null() && !deep->is_boolean()) || badReplace) {
    writeError(res, 400, std::string(kBadRequest));
    return std::nullopt;
  }
  if (replace != body->end() && replace->is_array())
    for (const auto& p : *replace) out.replace.insert(p.get<std::string>());
  out.id = jsonString(*body, "id").value_or("");
  out.deep = jsonBool(*body, "deep").value_or(false);
  return out;
}

class PacksApi : public Module {
 public:
  PacksApi(Config& cfg, Downloader& dl, PacksWiring w) : cfg_(cfg), dl_(dl), w_(std::move(w)) {}

  std::string_view area() const override { return "packs"; }

  std::vector<ModuleRoute> routes() override {
    return {
        {"/api/packs", [this](const ApiRequest&, Reply& res) { list(res); }},
        {"/api/packs/sync", [this](const ApiRequest& req, Reply& res) { sync(req, res); }},
        {"/api/packs/remove", [this](const ApiRequest& req, Reply& res) { remove(req, res); }},
    };
  }

 private:
  bool gameRunning() const { return w_.gameIsRunning ? w_.gameIsRunning() : gameIsRunning(cfg_); }

  // The listed entry with this id; after a 502 or 404 reply, none.
  std::optional<PackEntry> findPack(const std::string& id, Reply& res) {
    auto index = w_.source->get();
    if (!index) {
      writeError(res, 502, index.error().text());
      return std::nullopt;
    }
    for (const auto& entry : index->packs)
      if (entry.id == id) return entry;
    writeError(res, 404, "no such pack");
    return std::nullopt;
  }

  Status startChain(const SyncJob& leg) {
    return startChainHeld(dl_, {leg}, w_.holdFolder);
  }

  void list(Reply& res) {
    ordered_json reply;
    auto index = w_.source->get();
    // An unreadable index still gives the page a "packs" array, empty and next to the error, so
    // this reply has the same shape as a good one. The sync and remove routes answer the same
    // failure with a 502 through findPack.
    if (!index) {
      reply["error"] = index.error().text();
      reply["packs"] = ordered_json::array();
      return writeJSON(res, reply);
    }
    reply["packs"] = ordered_json::array();
    for (const auto& entry : index->packs)
      reply["packs"].push_back(packRow(entry, cfg_.packEnabled(entry.id),
                                       cfg_.delivery().hasSource(cfg_.clientDir(), deliveredByPack(entry.id))));
    writeJSON(res, reply);
  }

  void sync(const ApiRequest& req, Reply& res) {
    auto asked = readPackRequest(req, res);
    if (!asked) return;
    if (gameRunning()) return writeRefusal(res, kGameRunning);
    auto entry = findPack(asked->id, res);
    if (!entry) return;
    // The player's own files in the pack's way are replaced only once the player agreed to it.
    auto players = packPlayerFiles(*w_.source, cfg_, *entry);
    if (!players) return writeRefusal(res, players.error().text());
    // Nothing has been started or saved yet, so the page can show the "confirm" list and simply
    // ask again. No agreement is remembered between requests: the repeated one must carry every
    // agreed path in "replace", including those sent before.
    if (auto ask = notAgreed(*players, asked->replace); !ask.empty())
      return writeJSON(res, ordered_json{{"ok", false}, {"error", playerFilesNote(*entry, ask)}, {"confirm", ask}});
    SyncJob leg = packLeg(w_.source, cfg_, asked->deep, *entry, asked->replace);
    bool queued = false;
    if (!startChain(leg)) {
      // A run is going: the pack follows it. If it ended in between, start once more.
      queued = dl_.enqueue({leg});
      // Neither started nor queued means the earlier run ended between the two calls, or the start
      // failed for another reason. The second start tells these apart: success leaves queued
      // false, and a failure is the answer the player gets. The race is recognised by the exact
      // error text "already running", so rewording that error would lose the friendlier message.
      if (!queued) {
        if (auto again = startChain(leg); !again) {
          bool raced = again.error().text() == "already running";
          return writeRefusal(res, raced ? "a sync started while this was being prepared — tick it again"
                                         : again.error().text());
        }
      }
    }
    // Reached only with the job started or queued. A failed save is therefore just logged and the
    // reply stays ok, since the download goes ahead and the choice already stands in memory.
    cfg_.setPackEnabled(entry->id, true);
    if (auto saved = cfg_.save(); !saved)
      logf("could not record the choice to enable pack {}: {}", entry->id, saved.error().text());
    if (queued) logf("{} queued — it will download when the current one finishes", packDisplayName(*entry));
    writeJSON(res, ordered_json{{"ok", true}, {"queued", queued}});
  }

  void remove(const ApiRequest& req, Reply& res) {
    auto asked = readPackRequest(req, res);
    if (!asked) return;
    if (gameRunning()) return writeRefusal(res, kGameRunning);
    if (dl_.running()) return writeRefusal(res, "a sync is running — cancel or let it finish before removing a pack");
    auto entry = findPack(asked->id, res);
    if (!entry) return;
    if (!cfg_.packEnabled(entry->id))
      return writeRefusal(res, packDisplayName(*entry) + " is not ticked — nothing was removed.");
    // The pack is unticked only after its files were dealt with: if the removal fails, the early
    // return keeps it enabled, and the player can ask for the removal again.
    auto removal = removePack(cfg_, *entry);
    if (!removal) return writeError(res, 500, removal.error().text());
    cfg_.setPackEnabled(entry->id, false);
    if (auto saved = cfg_.save(); !saved) return writeError(res, 500, saved.error().text());
    logf("removed content pack {} — {} freed", packDisplayName(*entry), humanBytes(removal->freed));
    ordered_json reply{{"ok", true},
                       {"removed", packDisplayName(*entry)},
                       {"freed", removal->freed},
                       {"freed_human", humanBytes(removal->freed)}};
    // The "kept" and "restored" keys appear only when they have something to list, so the page
    // must treat both as optional.
    if (!removal->kept.empty()) reply["kept"] = removal->kept;
    if (!removal->restored.empty()) reply["restored"] = removal->restored;
    writeJSON(res, reply);
  }

  Config& cfg_;
  Downloader& dl_;
  PacksWiring w_;
};

}  // namespace

std::shared_ptr<PackSource> makePackSource(const Config& cfg) {
  return std::make_shared<PackSource>(cfg.snapshot().packIndexUrl, http::Client::status());
}

std::unique_ptr<Module> makePacksApi(Config& cfg, Downloader& dl, PacksWiring wiring) {
  return std::make_unique<PacksApi>(cfg, dl, std::move(wiring));
}

}  // namespace korval
