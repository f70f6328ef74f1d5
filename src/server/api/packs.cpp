#include "server/api/packs.h"

#include <optional>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "client/running_game.h"
#include "content/packsync.h"

namespace korval {

namespace {

constexpr std::string_view kGameRunning = "World of Warcraft is running — close the game first.";

// The request's pack id and depth; none after a 400 reply.
struct PackRequest {
  std::string id;
  bool deep = false;
};

std::optional<PackRequest> readPackRequest(const ApiRequest& req, Reply& res) {
  auto body = decodeObject(req, res);
  if (!body) return std::nullopt;
  PackRequest out;
  auto id = body->find("id");
  auto deep = body->find("deep");
  if ((id != body->end() && !id->is_null() && !id->is_string()) ||
      (deep != body->end() && !deep->is_null() && !deep->is_boolean())) {
    writeError(res, 400, "bad JSON: expected \"id\" as text and \"deep\" as true or false");
    return std::nullopt;
  }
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
    if (!index) {
      reply["error"] = index.error().text();
      reply["packs"] = ordered_json::array();
      return writeJSON(res, reply);
    }
    reply["packs"] = ordered_json::array();
    for (const auto& entry : index->packs) reply["packs"].push_back(packRow(entry, cfg_.packEnabled(entry.id)));
    writeJSON(res, reply);
  }

  void sync(const ApiRequest& req, Reply& res) {
    auto asked = readPackRequest(req, res);
    if (!asked) return;
    if (gameRunning()) return writeRefusal(res, kGameRunning);
    auto entry = findPack(asked->id, res);
    if (!entry) return;
    SyncJob leg = packLeg(w_.source, asked->deep, *entry);
    bool queued = false;
    if (!startChain(leg)) {
      // A run is going: the pack follows it. If it ended in between, start once more.
      queued = dl_.enqueue({leg});
      if (!queued) {
        if (auto again = startChain(leg); !again) {
          bool raced = again.error().text() == "already running";
          return writeRefusal(res, raced ? "a sync started while this was being prepared — tick it again"
                                         : again.error().text());
        }
      }
    }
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
    auto freed = removePack(*w_.source, cfg_, *entry);
    if (!freed) return writeError(res, 500, freed.error().text());
    cfg_.setPackEnabled(entry->id, false);
    if (auto saved = cfg_.save(); !saved) return writeError(res, 500, saved.error().text());
    logf("removed content pack {} — {} freed", packDisplayName(*entry), humanBytes(*freed));
    writeJSON(res, ordered_json{{"ok", true},
                                {"removed", packDisplayName(*entry)},
                                {"freed", *freed},
                                {"freed_human", humanBytes(*freed)}});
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
