// The developer renderer as the configuration sees it: where its catalogue is published and
// where replaced DLLs are kept, the catalogue fetch, the client manifest with "realm.dll"
// resolved, and the operations the Downloader uses for it. The pure rules are in renderer.h
// and rendererbackup.h; this file feeds them the configuration's facts.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/http.h"
#include "config/config.h"
#include "content/renderer.h"
#include "sync/fetchcontext.h"
#include "sync/manifest.h"

namespace korval {

// "renderer-backups" beside launcher.json.
std::filesystem::path rendererBackupDir(const Config& cfg);

// The catalogue's address beside the developer client manifest; "" when that does not parse.
std::string rendererCatalogURL(const Config& cfg);

// The three configuration fields of the renderer choice, read under the configuration's lock.
RendererChoice rendererChoiceOf(const Config& cfg);

// GET of the catalogue (no-cache, the status client's 15-second limit), checked as
// parseRendererCatalog does; 404 and 410 give "DEV renderer builds are not published".
Result<RendererCatalog> fetchRenderers(const Config& cfg,
                                       const http::Client& client = http::Client::status());

// The client manifest with "realm.dll" resolved for the configured channel and folder.
Result<Manifest> rendererManifest(const Config& cfg, const Manifest& m);

// The channel's client manifest, then rendererManifest.
Result<Manifest> fetchClientManifest(Config& cfg);

// The Downloader's renderer operations for this configuration: the substitution of client
// legs, the copy of a pinned DLL from the backup folder, and the undoable install that keeps
// what it replaces. gameRunning refuses an install while the game runs.
RendererHooks rendererHooksOf(const Config& cfg, std::function<bool()> gameRunning);

}  // namespace korval
