/*
 * Feeds the renderer rules with facts from the configuration and wraps the results as hooks for
 * the Downloader. Resolving a manifest gathers the channel, client folder, stored choice and
 * backup folder, and passes the catalogue fetch along as a callback. The hooks reuse that path for
 * substitution and go to the backup functions for restoring and installing.
 */
#include "content/rendererservice.h"

#include "content/rendererbackup.h"
#include "content/renderercopy.h"

namespace korval {

std::filesystem::path rendererBackupDir(const Config& cfg) {
  return cfg.path().parent_path() / kRendererBackupFolderName;
}

std::string rendererCatalogURL(const Config& cfg) {
  auto url = rendererURL(cfg.manifestURLFor("dev"));
  return url ? *url : std::string();
}

// One snapshot supplies the three fields, so they belong to the same state even if the
// configuration is updated meanwhile.
RendererChoice rendererChoiceOf(const Config& cfg) {
  ConfigData d = cfg.snapshot();
  return {d.devRenderer, d.rendererRollback, d.rendererPin};
}

// An HTTP error status is still a reply here: it goes with the body to rendererCatalogFromReply,
// while a failed request returns its own error.
Result<RendererCatalog> fetchRenderers(const Config& cfg, const http::Client& client) {
  auto url = rendererURL(cfg.manifestURLFor("dev"));
  if (!url) return failWrap("invalid developer manifest URL", url.error());
  http::Request request{.url = *url, .headers = {{"Cache-Control", "no-cache"}}};
  auto reply = client.perform(request, nullptr, {}, kRendererCatalogLimit);
  if (!reply) return fail(reply.error());
  return rendererCatalogFromReply(*url, reply->status, reply->body);
}

Result<Manifest> rendererManifest(const Config& cfg, const Manifest& m) {
  RendererFacts facts{.devChannel = cfg.onDevChannel(),
                      .clientDir = cfg.clientDir(),
                      .choice = rendererChoiceOf(cfg),
                      .backupDir = rendererBackupDir(cfg)};
  return rendererManifest(m, facts, [&cfg] { return fetchRenderers(cfg); });
}

Result<Manifest> fetchClientManifest(Config& cfg) {
  auto m = fetchManifest(cfg.clientManifestURL());
  if (!m) return m;
  return rendererManifest(cfg, *m);
}

// The hooks hold cfg by reference, so it must outlive them; in return they see the settings in
// force when they run.
RendererHooks rendererHooksOf(const Config& cfg, std::function<bool()> gameRunning) {
  RendererHooks hooks;
  hooks.substitute = [&cfg](const SyncTarget&,
                            std::shared_ptr<const Manifest> m) -> Result<std::shared_ptr<const Manifest>> {
    if (!cfg.onDevChannel()) return m;  // only the developer build swaps its renderer
    auto swapped = rendererManifest(cfg, *m);
    if (!swapped) return std::unexpected(swapped.error());
    return std::make_shared<const Manifest>(std::move(*swapped));
  };
  // Only copies the backup into part; its content is not hashed at this step.
  hooks.restoreBackup = [&cfg](const SyncTarget&, const std::string& sha256,
                               const std::filesystem::path& part) -> Status {
    auto backup = rendererBackupPath(rendererBackupDir(cfg), sha256);
    if (!backup) return fail(backup.error());
    return copyRendererFile(*backup, part);
  };
  hooks.install = [&cfg, gameRunning = std::move(gameRunning)](
                      const SyncTarget&, const std::filesystem::path& part,
                      const std::filesystem::path& target) {
    // Asked at each install, not when the hooks are built; an empty gameRunning counts as not
    // running.
    return installRendererFile(rendererBackupDir(cfg), part, target, gameRunning && gameRunning());
  };
  return hooks;
}

}  // namespace korval
