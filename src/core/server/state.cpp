// The state document the page polls once a second. Every value is read through its source's
// own accessor at the moment of the request; nothing here changes anything.
#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "build_settings.h"
#include "client/clientsettings.h"
#include "client/wow.h"
#include "core/server/server.h"
#include "sync/downloader.h"

namespace korval {

namespace {

// The Downloader's progress record; the idle record when no Downloader is attached.
ordered_json progressJSON(Server& s) {
  if (s.dl) return s.dl->Snapshot().toJSON();
  ordered_json p;
  p["active"] = false;
  p["phase"] = "";
  p["file"] = "";
  p["files_done"] = 0;
  p["files_total"] = 0;
  p["bytes_done"] = 0;
  p["bytes_total"] = 0;
  p["speed_bps"] = 0.0;
  p["done"] = false;
  p["current_pct"] = 0.0;
  return p;
}

ordered_json clientCurrent(const Config& cfg) {
  ordered_json current = ordered_json::object();
  if (auto values = ReadConfigWTF(cfg))
    for (const auto& [k, v] : *values) current[k] = v;
  return current;
}

ordered_json emptyNews() {
  ordered_json feed;
  feed["news"] = ordered_json::array();
  feed["changelog"] = ordered_json::array();
  return feed;
}

}  // namespace

ordered_json safeConfig(const Config& cfg) {
  ConfigData d = cfg.snapshot();
  ordered_json c;
  c["manifest_url"] = d.manifestUrl;
  c["install_dir"] = d.installDir;
  c["realmlist"] = d.realmlist;
  c["account"] = d.account;
  // Only a password saved in the configuration is announced, and never its text.
  if (!d.password.empty()) c["password"] = "<saved>";
  c["save_password"] = d.savePassword;
  c["parallel"] = d.parallel;
  if (d.clientSettings.empty()) {
    c["client_settings"] = nullptr;
  } else {
    c["client_settings"] = ordered_json::object();
    for (const auto& [k, v] : d.clientSettings) c["client_settings"][k] = v;
  }
  return c;
}

std::string signupURL(std::string_view manifestURL) {
  auto u = parseUrl(trimSpace(manifestURL));
  if (!u || u->host.empty() || (u->scheme != "http" && u->scheme != "https")) return "";
  Url site;
  site.scheme = u->scheme;
  site.host = u->host;
  site.port = u->port;
  return site.scheme + "://" + site.hostPort() + "/signup";
}

ordered_json stateResponse(Server& s) {
  const Config& cfg = s.cfg;
  ConfigData d = cfg.snapshot();
  ordered_json st;
  st["config"] = safeConfig(cfg);
  st["progress"] = progressJSON(s);
  st["installed"] = cfg.Installed();
  st["windows"] = true;
  st["log"] = logSnapshot();
  st["version"] = build::kVersion;
  st["channel"] = cfg.ClientChannel();
  // The developer-channel probe joins with the channel subsystem; until then only a client
  // already on the developer channel can switch.
  st["channel_switchable"] = cfg.ClientChannel() == "dev";
  st["separate_dev_dir"] = !trimSpace(d.devInstallDir).empty();
  st["dev_dir"] = devDirFor(cfg);
  st["client_dir"] = cfg.ClientDir();
  st["can_seed"] = false;
  st["seed_from"] = "";
  st["signup_url"] = signupURL(d.manifestUrl);
  st["cvar_specs"] = cvarSpecsJSON(ManagedCVars(&cfg));
  st["client_current"] = clientCurrent(cfg);
  st["password_storage"] = autoLoginReady(cfg);
  addSignInState(st, s.auth);
  if (auto summary = s.clientCheck.get(); !summary.empty()) st["client_check"] = summary;
  if (auto bytes = s.clientCheck.size(); bytes > 0) st["client_update_bytes"] = bytes;
  st["crash_send_ready"] = true;
  st["news"] = emptyNews();
  st["addon_revision"] = 0;
  st["realm"] = realmStatusJSON(s.realm.get());
  return st;
}

void handleState(Server& s, const ApiRequest&, httplib::Response& res) {
  writeJSON(res, stateResponse(s));
}

}  // namespace korval
