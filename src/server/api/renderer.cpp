/*
 * Lists the renderer variants for the developer channel and switches the client to a chosen one.
 * Listing joins the fetched catalogue with the choice and the rollback and pin records held in the
 * configuration. Choosing only checks the request and hands a single job to the Downloader; the
 * switch itself is that job's work, so an ok reply means it was started, not that it is done.
 */
#include "server/api/renderer.h"

#include "base/json.h"
#include "client/running_game.h"
#include "content/renderer.h"
#include "content/rendererservice.h"
#include "content/rendererswitch.h"

namespace korval {

namespace {

class RendererApi : public Module {
 public:
  RendererApi(Config& cfg, Downloader& dl, RendererWiring w) : cfg_(cfg), dl_(dl), w_(std::move(w)) {}

  std::string_view area() const override { return "renderer"; }

  std::vector<ModuleRoute> routes() override {
    return {
        {"/api/renderers", [this](const ApiRequest&, Reply& res) { list(res); }},
        {"/api/renderer", [this](const ApiRequest& req, Reply& res) { choose(req, res); }},
    };
  }

 private:
  bool gameRunning() const { return w_.gameIsRunning ? w_.gameIsRunning() : gameIsRunning(cfg_); }

  void list(Reply& res) {
    if (!cfg_.onDevChannel()) return writeJSON(res, ordered_json{{"ok", true}, {"available", false}});
    std::string dir = cfg_.clientDir();
    RendererChoice choice = rendererChoiceOf(cfg_);
    // Both records are tested against the current client folder and before the catalogue is
    // fetched, so the page learns of them even when the fetch fails.
    bool rollback = rendererRecordApplies(choice.rollback, dir);
    bool restored = rendererRecordApplies(choice.pin, dir);
    auto catalog = fetchRenderers(cfg_);
    ordered_json reply;
    if (!catalog) {
      reply = {{"ok", false}, {"available", false}, {"error", catalog.error().text()},
               {"rollback", rollback}, {"restored", restored}};
      return writeJSON(res, reply);
    }
    reply = {{"ok", true}, {"available", true},
             {"choice", choice.devRenderer.empty() ? std::string(kDefaultRenderer) : choice.devRenderer}};
    // Set to an object first, so that a catalogue without variants gives {} and not a missing key.
    reply["variants"] = ordered_json::object();
    for (const auto& [name, v] : catalog->variants) reply["variants"][name] = v;
    reply["rollback"] = rollback;
    reply["restored"] = restored;
    writeJSON(res, reply);
  }

  void choose(const ApiRequest& req, Reply& res) {
    auto body = decodeObject(req, res);
    if (!body) return;
    std::string choice = jsonString(*body, "choice").value_or("");
    if (!cfg_.onDevChannel()) return writeRefusal(res, "Renderer selection is DEV only.");
    if (gameRunning()) return writeRefusal(res, "Close World of Warcraft first.");
    if (!knownRendererChoice(choice)) return writeError(res, 400, "unknown renderer");
    // The leg gets the running-game test itself, not the answer from above, so it can ask again
    // later. The lambda captures this, so the module must outlive the leg.
    SyncJob leg = rendererSwitchLeg({.cfg = cfg_, .gameRunning = [this] { return gameRunning(); },
                                     .switched = w_.switched},
                                    choice);
    // A busy downloader refuses the switch; unlike a pack, it is not queued behind the current
    // run.
    if (auto started = startChainHeld(dl_, {std::move(leg)}, w_.holdFolder, "A download is running. Let it finish first.");
        !started)
      return writeRefusal(res, started.error().text());
    writeJSON(res, ordered_json{{"ok", true}, {"syncing", true}});
  }

  Config& cfg_;
  Downloader& dl_;
  RendererWiring w_;
};

}  // namespace

std::unique_ptr<Module> makeRendererApi(Config& cfg, Downloader& dl, RendererWiring wiring) {
  return std::make_unique<RendererApi>(cfg, dl, std::move(wiring));
}

}  // namespace korval
