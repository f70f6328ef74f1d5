// POST /api/settings: the basic settings from the page. The whole request is checked before
// anything is applied, so a refused request changes nothing.
#include "base/log.h"
#include "base/text.h"
#include "client/clientsettings.h"
#include "config/speed_limit.h"
#include "server/api/settings.h"
#include "server/state.h"

namespace korval {

namespace {

// The decoded settings object: every key optional, null the same as absent.
struct SettingsRequest {
  std::optional<std::string> manifestUrl, installDir, realmlist, account, password;
  std::optional<bool> savePassword;
  std::optional<int64_t> parallel;
  std::optional<double> speedLimit;
  std::optional<std::map<std::string, std::string>> clientSettings;
};

// Reads the known keys, insisting on their types; unknown keys are ignored.
Result<SettingsRequest> readSettings(const json& body) {
  SettingsRequest r;
  auto text = [&](const char* key, std::optional<std::string>& out) -> Status {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return {};
    if (!it->is_string()) return fail(fmt::format("{} must be a string", key));
    out = it->get<std::string>();
    return {};
  };
  for (auto [key, field] : {std::pair{"manifest_url", &r.manifestUrl}, {"install_dir", &r.installDir},
                            {"realmlist", &r.realmlist}, {"account", &r.account},
                            {"password", &r.password}})
    if (auto st = text(key, *field); !st) return std::unexpected(st.error());
  if (auto it = body.find("save_password"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("save_password must be a boolean");
    r.savePassword = it->get<bool>();
  }
  if (auto it = body.find("parallel"); it != body.end() && !it->is_null()) {
    if (!it->is_number_integer()) return fail("parallel must be an integer");
    r.parallel = it->get<int64_t>();
  }
  if (auto it = body.find("speed_limit"); it != body.end() && !it->is_null()) {
    if (!it->is_number() || !SpeedLimit::valid(it->get<double>()))
      return fail(fmt::format("speed_limit must be 0 (no limit) or a number of MB/s from {} to {}",
                              SpeedLimit::kMinMBs, SpeedLimit::kMaxMBs));
    r.speedLimit = it->get<double>();
  }
  if (auto it = body.find("client_settings"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) return fail("client_settings must be an object");
    std::map<std::string, std::string> settings;
    for (const auto& [k, v] : it->items()) {
      if (!v.is_string()) return fail(fmt::format("client_settings.{} must be a string", k));
      settings[k] = v.get<std::string>();
    }
    r.clientSettings = std::move(settings);
  }
  return r;
}

// The install folder the request moves to, when it names another one than now.
SettingsMove moveOf(const SettingsRequest& r, const ConfigData& now) {
  SettingsMove move;
  if (r.installDir && !trimSpace(*r.installDir).empty()) {
    std::string dir = cleanInstallDir(*r.installDir);
    if (dir != now.installDir) move.installDir = dir;
  }
  return move;
}

void apply(Config& cfg, const SettingsRequest& r) {
  cfg.update([&](ConfigData& d) {
    if (r.manifestUrl && !trimSpace(*r.manifestUrl).empty()) d.manifestUrl = trimSpace(*r.manifestUrl);
    if (r.installDir && !trimSpace(*r.installDir).empty()) d.installDir = cleanInstallDir(*r.installDir);
    if (r.realmlist) d.realmlist = trimSpace(*r.realmlist);
    if (r.account) d.account = trimSpace(*r.account);
    if (r.savePassword) d.savePassword = *r.savePassword;
  });
  // After save_password, so that a request changing both keeps the password by the new rule.
  if (r.password && *r.password != kSavedPasswordMark && *r.password != kRunOnlyPasswordMark)
    cfg.setPassword(*r.password);
  cfg.update([&](ConfigData& d) {
    if (r.parallel && *r.parallel >= 1 && *r.parallel <= 16) d.parallel = int(*r.parallel);
    if (r.speedLimit) d.speedLimit = *r.speedLimit;
    if (r.clientSettings) {
      std::map<std::string, std::string> kept;
      for (const auto& [k, v] : *r.clientSettings)
        if (auto value = trimSpace(v); !value.empty()) kept[k] = value;
      d.clientSettings = std::move(kept);
    }
  });
}

}  // namespace

std::string cleanInstallDir(std::string_view dir) {
  fs::path p = fs::path(trimSpace(dir)).lexically_normal();
  std::string out = p.string();
  while (out.size() > 1 && out.back() == fs::path::preferred_separator &&
         fs::path(out).relative_path() != fs::path())
    out.pop_back();
  return out;
}

void handleSettings(Server& server, const ApiRequest& req, Reply& res) {
  auto body = decodeObject(req, res);
  if (!body) return;
  auto settings = readSettings(*body);
  if (!settings) return writeError(res, 400, "bad JSON: " + settings.error().text());
  if (settings->clientSettings)
    if (auto valid = validateClientSettings(*settings->clientSettings); !valid)
      return writeError(res, 400, valid.error().text());
  auto sections = server.readModuleSettings(*body);
  if (!sections) return writeError(res, 400, "bad JSON: " + sections.error().text());
  Config& cfg = server.config();
  // The page saves before every sign-in and Play; only a real change is worth a log line.
  ConfigData before = cfg.snapshot();
  if (auto admitted = server.admitSettings(moveOf(*settings, before)); !admitted)
    return writeRefusal(res, admitted.error().text());
  std::string passwordBefore = cfg.currentPassword();
  apply(cfg, *settings);
  cfg.update([&](ConfigData& d) {
    for (const auto& change : *sections) change(d);
  });
  if (auto saved = cfg.save(); !saved)
    return writeError(res, 500, "could not save settings: " + saved.error().text());
  if (cfg.snapshot() != before || cfg.currentPassword() != passwordBefore) logf("settings saved");
  server.settingsSaved();
  writeOK(res);
}

}  // namespace korval
