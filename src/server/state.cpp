// The state document the page polls once a second: the core's keys, then each module's. It
// reads only values kept in memory (no disk walk, no display connection per poll), and
// changes nothing.
#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "build_settings.h"
#include "server/server.h"
#include "server/state.h"

namespace korval {

namespace {

// The document's keys in the order the page and scripts have always seen them; keys a module
// adds beyond these follow in the order it added them.
constexpr std::string_view kKeyOrder[] = {
    "config",        "progress",       "installed",        "windows",           "log",
    "version",       "channel",        "channel_switchable", "separate_dev_dir", "dev_dir",
    "client_dir",    "can_seed",       "seed_from",        "signup_url",        "cvar_specs",
    "client_current", "update",       "password_storage", "signed_in",        "signed_in_as",
    "signin_note",
    "client_check",  "client_update_bytes", "crash_send_ready", "host_system", "news",          "addon_revision",
    "realm"};

ordered_json inKeyOrder(ordered_json unordered) {
  ordered_json out;
  for (std::string_view key : kKeyOrder) {
    auto it = unordered.find(key);
    if (it == unordered.end()) continue;
    out[std::string(key)] = std::move(*it);
    unordered.erase(it);
  }
  for (auto& [k, v] : unordered.items()) out[k] = std::move(v);
  return out;
}

}  // namespace

ordered_json safeConfig(const Config& cfg) {
  ConfigData d = cfg.snapshot();
  ordered_json c;
  c["manifest_url"] = d.manifestUrl;
  c["install_dir"] = d.installDir;
  c["realmlist"] = d.realmlist;
  c["account"] = d.account;
  // Only a password meant to be kept is announced, never its text, and the page is told
  // the truth when no keyring could protect it.
  switch (cfg.passwordKeeping()) {
    case Config::PasswordKeeping::Saved: c["password"] = std::string(kSavedPasswordMark); break;
    case Config::PasswordKeeping::RunOnly: c["password"] = std::string(kRunOnlyPasswordMark); break;
    case Config::PasswordKeeping::None: break;
  }
  c["save_password"] = d.savePassword;
  c["parallel"] = d.parallel;
  c["speed_limit"] = d.speedLimit;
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

ordered_json Server::state() {
  const Config& cfg = cfg_;
  ConfigData d = cfg.snapshot();
  ordered_json st;
  st["config"] = safeConfig(cfg);
  st["installed"] = cfg.installed();
  st["windows"] = true;
  st["log"] = logSnapshot();
  st["version"] = build::kVersion;
  st["channel"] = cfg.clientChannel();
  // The developer-channel probe joins with the channel subsystem; until then only a client
  // already on the developer channel can switch.
  st["channel_switchable"] = cfg.clientChannel() == "dev";
  st["separate_dev_dir"] = !trimSpace(d.devInstallDir).empty();
  st["dev_dir"] = devDirFor(cfg);
  st["client_dir"] = cfg.clientDir();
  st["signup_url"] = signupURL(d.manifestUrl);
  st["addon_revision"] = 0;
  ordered_json features = ordered_json::array();
  for (const auto& m : modules_) features.push_back(m->area());
  st["features"] = features;
  for (auto& m : modules_) m->addState(st);
  return inKeyOrder(std::move(st));
}

}  // namespace korval
