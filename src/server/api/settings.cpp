// POST /api/settings: the basic settings from the page. The whole request is checked before
// anything is applied, so a refused request changes nothing.
#include "base/log.h"
#include "base/text.h"
#include "client/clientsettings.h"
#include "config/folder_path.h"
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
    if (!it->is_number()) return fail("speed_limit must be a number");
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

// A value of the right type that cannot be taken, named by its key, in the player's words.
struct FieldRefusal {
  std::string field;
  std::string message;
};

// Checks the values and puts them in the form they are saved in (the install folder absolute,
// "~" expanded). The first value that cannot be taken refuses the whole request.
std::optional<FieldRefusal> checkValues(SettingsRequest& r) {
  if (r.parallel && (*r.parallel < 1 || *r.parallel > 16))
    return FieldRefusal{"parallel", "Parallel downloads must be a whole number from 1 to 16."};
  if (r.speedLimit && !SpeedLimit::valid(*r.speedLimit))
    return FieldRefusal{"speed_limit", fmt::format("The speed limit must be 0 (no limit) or from {} to {} MB/s.",
                                                   SpeedLimit::kMinMBs, SpeedLimit::kMaxMBs)};
  if (r.installDir && !trimSpace(*r.installDir).empty()) {
    auto dir = folderAsTyped(*r.installDir);
    if (!dir) return FieldRefusal{"install_dir", dir.error().text()};
    r.installDir = *dir;
  }
  return std::nullopt;
}

// The install folder the request moves to (already in its saved form), when it names another
// one than now.
SettingsMove moveOf(const SettingsRequest& r, const ConfigData& now) {
  SettingsMove move;
  if (r.installDir && !trimSpace(*r.installDir).empty() && *r.installDir != now.installDir)
    move.installDir = *r.installDir;
  return move;
}

void apply(Config& cfg, const SettingsRequest& r) {
  cfg.update([&](ConfigData& d) {
    if (r.manifestUrl && !trimSpace(*r.manifestUrl).empty()) d.manifestUrl = trimSpace(*r.manifestUrl);
    if (r.installDir && !trimSpace(*r.installDir).empty()) d.installDir = *r.installDir;
    if (r.realmlist) d.realmlist = trimSpace(*r.realmlist);
    if (r.account) d.account = trimSpace(*r.account);
    if (r.savePassword) d.savePassword = *r.savePassword;
  });
  // After save_password, so that a request changing both keeps the password by the new rule.
  if (r.password && *r.password != kSavedPasswordMark && *r.password != kRunOnlyPasswordMark)
    cfg.setPassword(*r.password);
  cfg.update([&](ConfigData& d) {
    if (r.parallel) d.parallel = int(*r.parallel);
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

void handleSettings(Server& server, const ApiRequest& req, Reply& res) {
  auto body = decodeObject(req, res);
  if (!body) return;
  auto settings = readSettings(*body);
  if (!settings) return writeError(res, 400, "bad JSON: " + settings.error().text());
  if (auto refused = checkValues(*settings))
    return writeJSON(res, ordered_json{{"ok", false}, {"field", refused->field}, {"error", refused->message}});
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
  // What was really stored (the folder expanded and cleaned, the password only as its mark),
  // so the page can show it at once.
  writeJSON(res, ordered_json{{"ok", true}, {"saved", safeConfig(cfg)}});
}

}  // namespace korval
