// The action endpoints of the launcher core: play, open a client folder, and the sync
// endpoints (install, repair, cancel) over the Downloader.
#include "base/desktop.h"
#include "base/log.h"
#include "base/text.h"
#include "client/inspect.h"
#include "client/launch.h"
#include "sync/syncactions.h"
#include "core/server/server.h"

namespace korval {

namespace {

constexpr std::string_view kNotInBuild = "not available in this build";

// The folder /api/browse opens: the live folder, the developer folder (the live one when the
// developer build shares it), or the current client folder.
std::string browseFolder(const Config& cfg, const std::optional<std::string>& channel) {
  ConfigData d = cfg.snapshot();
  if (channel == "live") return d.installDir;
  if (channel == "dev") {
    std::string dev = trimSpace(d.devInstallDir);
    return dev.empty() ? d.installDir : dev;
  }
  return cfg.ClientDir();
}

}  // namespace

void handlePlay(Server& s, const ApiRequest&, httplib::Response& res) {
  if (auto launched = Launch(s.cfg); !launched) {
    logf("launch failed: {}", launched.error().text());
    return writeRefusal(res, launched.error().text());
  }
  writeOK(res);
}

void handleInspect(Server& s, const ApiRequest& req, httplib::Response& res) {
  auto info = inspectRequest(s.cfg, req.body);
  if (!info) return writeError(res, 400, info.error().text());
  writeJSON(res, *info);
}

void handleBrowse(Server& s, const ApiRequest& req, httplib::Response& res) {
  std::optional<std::string> channel;
  if (!trimSpace(req.body).empty()) {
    auto body = parseJSON(req.body);
    if (!body || !body->is_object()) return writeError(res, 400, "bad JSON");
    channel = jsonString(*body, "channel");
  }
  std::string dir = browseFolder(s.cfg, channel);
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    (void)openFolder(dir);
  }
  writeOK(res);
}

void handleInstall(Server& s, const ApiRequest&, httplib::Response& res) {
  if (!s.dl) return writeRefusal(res, kNotInBuild);
  writeJSON(res, startInstall(s.cfg, *s.dl));
}

void handleRepair(Server& s, const ApiRequest&, httplib::Response& res) {
  if (!s.dl) return writeRefusal(res, kNotInBuild);
  writeJSON(res, startRepair(s.cfg, *s.dl));
}

void handleCancel(Server& s, const ApiRequest&, httplib::Response& res) {
  if (!s.dl) {
    logf("cancel requested");
    return writeOK(res);
  }
  writeJSON(res, requestCancel(*s.dl));
}

}  // namespace korval
