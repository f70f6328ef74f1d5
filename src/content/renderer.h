// Developer renderer variants. On the developer channel the client's renderer is "realm.dll";
// the realm publishes a small catalogue of builds for it beside the developer manifest
// (dev-renderers.json):
//
//   {"schema_version": 1, "default": "d3d9",
//    "variants": {"d3d9": {"url": "d3d9/realm.dll", "size": 4194304, "sha256": "…"},
//                 "on12": {"url": "https://realm.example/r/on12.dll", "size": …, "sha256": "…"}}}
//
// Client syncs install the chosen variant in place of the manifest's realm.dll; one step back
// ("rollback") restores the DLL that was replaced and pins it, so later syncs copy that DLL
// from the backup folder instead of downloading a variant. Nothing here reads the
// configuration: the caller hands over the facts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "config/config.h"
#include "sync/manifest.h"

namespace korval {

inline constexpr std::string_view kRendererFile = "realm.dll";
inline constexpr std::string_view kDefaultRenderer = "d3d9";
inline constexpr std::string_view kRendererRollbackChoice = "rollback";
inline constexpr int64_t kRendererMaxSize = 64ll << 20;
inline constexpr size_t kRendererCatalogLimit = 1u << 20;

struct RendererVariant {
  std::string url;     // after parsing: absolute, on the catalogue's host
  int64_t size = 0;    // 1 to 64 MiB
  std::string sha256;  // after parsing: lower case
};
void to_json(ordered_json& j, const RendererVariant& v);  // url, size, sha256

struct RendererCatalog {
  int64_t schema = 0;          // "schema_version", 1
  std::string defaultVariant;  // "default", "d3d9"
  std::map<std::string, RendererVariant> variants;
};

// The catalogue's address: the developer manifest URL with its last path element replaced by
// "dev-renderers.json", the fragment dropped, the query kept.
Result<std::string> rendererURL(std::string_view devManifestURL);

// Reads and checks a catalogue fetched from catalogURL (at most kRendererCatalogLimit bytes
// of body are read). Every variant must have a 32-byte checksum, a size of 1 byte to 64 MiB
// and a URL that resolves onto the catalogue's own host over http or https without user
// information; one bad variant refuses the whole catalogue.
Result<RendererCatalog> parseRendererCatalog(std::string_view catalogURL, std::string_view body);

// The same, from the reply's status: 404 and 410 give "DEV renderer builds are not published"
// (see isRendererNotPublished), another status than 200 "renderer metadata returned HTTP %d".
Result<RendererCatalog> rendererCatalogFromReply(std::string_view catalogURL, long status,
                                                 std::string_view body);
bool isRendererNotPublished(const Error& err);

// One saved renderer record, used for two configuration fields: renderer_rollback (the DLL
// a step back restores) and renderer_pin (the DLL a step back restored). directory is the
// client folder it belongs to (it applies only to that exact text), sha256 the lower-case hex
// of a DLL in the backup folder, choice the variant selected while that DLL was current.
using RendererRollback = RendererRecord;

// The three configuration fields of the renderer choice.
struct RendererChoice {
  std::string devRenderer;  // "" means "d3d9"
  std::optional<RendererRollback> rollback;
  std::optional<RendererRollback> pin;

  bool operator==(const RendererChoice&) const = default;
};

// Whether a record exists and belongs to this client folder.
bool rendererRecordApplies(const std::optional<RendererRollback>& record,
                           std::string_view clientDir);

// What the manifest resolution needs to know.
struct RendererFacts {
  bool devChannel = false;
  std::string clientDir;
  RendererChoice choice;
  std::filesystem::path backupDir;
};

using RendererCatalogSource = std::function<Result<RendererCatalog>()>;

// The client manifest with every "realm.dll" entry (letter case ignored) resolved: unchanged
// off the developer channel or without such an entry; the pinned backup while a pin applies
// (the backup must be intact); else the chosen variant from the catalogue, which is fetched
// only then. An unpublished catalogue leaves the manifest as published while no variant was
// chosen. The result is a copy marked rendererManaged.
Result<Manifest> rendererManifest(const Manifest& m, const RendererFacts& facts,
                                  const RendererCatalogSource& fetchCatalog);

// "d3d9", "on12" and "rollback" are the choices the page may ask for.
bool knownRendererChoice(std::string_view choice);

// The rollback record a step back would restore: it must belong to clientDir ("no rollback
// for this DEV folder") and carry a valid checksum ("invalid rollback checksum").
Result<RendererRollback> rollbackFor(const RendererChoice& current, std::string_view clientDir);

// The configuration after a switch to choice that replaced the DLL with hash replaced ("" when
// there was none): a variant clears the pin; "rollback" selects the rollback record's choice
// and pins its DLL; the replaced DLL becomes the new rollback record.
RendererChoice afterRendererSwitch(const RendererChoice& before, std::string_view clientDir,
                                   std::string_view choice, std::string_view replaced);

// "DEV renderer selected: <variant>; original DLL retained in renderer-backups".
std::string rendererSelectedNote(std::string_view devRenderer);

}  // namespace korval
