#include "privileged/elevated_child.h"

#include <fmt/format.h>

#include <iostream>

#include "base/protect_file.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "privileged/elevate_platform.h"

namespace korval {

namespace {

constexpr size_t kSettingsFileLimit = 16u << 20;

void complain(const ElevatedChildHost& host, std::string_view text) {
  *host.err << "korval-launcher: " << text << "\n";
  host.err->flush();
}

// launcher.json as far as the operations need it: the fields that decide the client folder,
// taken as written (no defaults: the child acts only on what the player configured).
Result<ConfigData> decodeSettings(std::string_view text) {
  auto doc = parseJSON(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("the document is not an object");
  ConfigData d;
  for (auto [key, field] : {std::pair{"channel", &ConfigData::channel},
                            std::pair{"install_dir", &ConfigData::installDir},
                            std::pair{"dev_install_dir", &ConfigData::devInstallDir}}) {
    auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) continue;
    if (!it->is_string()) return fail(fmt::format("{} is not text", quote(key)));
    d.*field = it->get<std::string>();
  }
  return d;
}

// Finds, trusts and reads the settings in the account's own state folder.
Status loadSettings(const ElevatedChildHost& host, fs::path& stateDir, Config& cfg) {
  auto appData = host.appDataDir();
  if (!appData)
    return failWrap("cannot locate this account's application data folder", appData.error());
  stateDir = *appData / "Korval";
  fs::path settings = stateDir / "launcher.json";
  if (auto owned = host.checkOwner(settings); !owned) return owned;
  auto text = readFile(settings, kSettingsFileLimit);
  if (!text) return failWrap("cannot read the launcher's settings at " + settings.string(), text.error());
  auto data = decodeSettings(*text);
  if (!data)
    return failWrap(fmt::format("the launcher's settings at {} are unreadable", settings.string()),
                    data.error());
  cfg.setPath(settings);
  cfg.replaceData(std::move(*data));
  return {};
}

// With administrator rights a sweep that followed a link (or junction) planted as the cache
// folder would delete files anywhere on the system: the cache folders must be real folders.
Status refuseLinkedCache(const fs::path& clientDir) {
  for (const fs::path& dir : {clientDir / "Cache", clientDir / "Cache" / "WDB"}) {
    std::error_code ec;
    auto st = fs::symlink_status(dir, ec);
    if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::directory)
      continue;
    return fail(fmt::format("{} is not a plain folder, so the launcher will not clear it with "
                            "administrator rights",
                            dir.string()));
  }
  return {};
}

ElevatedResult clearCache(const ElevatedChildHost& host, const Config& cfg) {
  ElevatedResult r{std::string(kClearCacheOp), false, "", std::nullopt};
  Status target = validateSweepTarget(cfg.clientDir());
  if (target) target = refuseLinkedCache(trimSpace(cfg.clientDir()));
  if (!target) {
    r.error = target.error().text();
    return r;
  }
  auto sweep = host.clearCache(cfg);
  if (!sweep) {
    r.error = sweep.error().text();
    return r;
  }
  r.sweep = *sweep;
  // Files still in use do not make it fail: no rights make the game let go of them.
  if (sweep->denied > 0)
    r.error = fmt::format("{} file(s) were still refused with administrator rights", sweep->denied);
  else if (sweep->failed > 0)
    r.error = fmt::format("{} file(s) could not be removed", sweep->failed);
  r.ok = r.error.empty();
  return r;
}

Status recordResult(const fs::path& stateDir, const ElevatedResult& result) {
  fs::path path = stateDir / kElevatedResultFile;
  // Written with administrator rights into a folder the player owns: a link planted at the
  // temporary name must not redirect the write (removing it removes the link only).
  fs::path tmp = path;
  tmp += ".tmp";
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(tmp, ec))) fs::remove(tmp, ec);
  return writeFileAtomic(path, dumpJSON(json(result)), 0600, protectFile);
}

}  // namespace

ElevatedChildHost platformChildHost() {
  return {platform::accountAppDataDir, platform::checkOwnedByThisAccount, clearClientCache,
          &std::cerr};
}

int runElevatedChild(std::string_view op, const ElevatedChildHost& host) {
  if (!isElevatedOp(op)) {
    complain(host, fmt::format("{} is not an operation this launcher will perform with "
                               "administrator rights",
                               quote(op)));
    return kElevatedExitUnknownOp;
  }
  fs::path stateDir;
  Config cfg;
  if (auto loaded = loadSettings(host, stateDir, cfg); !loaded) {
    complain(host, loaded.error().text());
    return kElevatedExitNoSettings;
  }
  ElevatedResult result = clearCache(host, cfg);  // the only operation on the list
  if (auto recorded = recordResult(stateDir, result); !recorded) {
    complain(host, "cannot record the result: " + recorded.error().text());
    return kElevatedExitFailed;
  }
  return result.ok ? kElevatedExitOk : kElevatedExitFailed;
}

int runElevatedChild(std::string_view op) {
  ElevatedChildHost host = platformChildHost();
  // Without an administrator prompt no launcher starts a child; one started by hand would hold
  // no rights beyond the player's, so it changes nothing.
  if (isElevatedOp(op) && !canElevate()) {
    complain(host, "this launcher can only request administrator rights on Windows");
    return kElevatedExitNoSettings;
  }
  return runElevatedChild(op, host);
}

}  // namespace korval
