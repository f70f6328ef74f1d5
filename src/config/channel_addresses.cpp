// The two client channels and their manifest addresses: the developer build's documents sit
// beside the live ones as "manifest-dev.json" unless the configuration names them.
#include "base/text.h"
#include "base/url.h"
#include "config/config.h"

namespace korval {

namespace {
// Blank includes spaces only. The fallback is passed as a function, so the default address is
// built only when it is needed.
std::string orDefault(const std::string& value, std::string (*fallback)()) {
  std::string v = trimSpace(value);
  return v.empty() ? fallback() : v;
}
}  // namespace

std::string clientChannelOf(std::string_view channelSetting) {
  return equalFold(trimSpace(channelSetting), "dev") ? "dev" : "live";
}

std::string channelDisplayName(std::string_view channel) {
  return channel == "dev" ? "developer build" : "live";
}

std::string Config::clientChannel() const {
  std::lock_guard lock(mu_);
  return clientChannelOf(d_.channel);
}

bool Config::onDevChannel() const { return clientChannel() == "dev"; }

// Takes mu_, which is not recursive: the channel must be worked out before the call, as
// clientManifestURL does, and not by calling clientChannel() in here.
std::string Config::manifestURLFor(std::string_view channel) const {
  std::lock_guard lock(mu_);
  std::string live = orDefault(d_.manifestUrl, defaultManifestURL);
  return channel == "dev" ? devSiblingURL(live, d_.devManifestUrl) : live;
}

std::string Config::clientManifestURL() const { return manifestURLFor(clientChannel()); }

std::string Config::addonManifestURLFor(std::string_view channel) const {
  std::lock_guard lock(mu_);
  std::string live = orDefault(d_.addonManifestUrl, defaultAddonManifestURL);
  return channel == "dev" ? devSiblingURL(live, d_.devAddonManifestUrl) : live;
}

std::string Config::channelAddonManifestURL() const {
  return addonManifestURLFor(clientChannel());
}

// Replaces only the last path segment: /downloads/manifest.json becomes
// /downloads/manifest-dev.json. A non-blank override wins, trimmed but not parsed.
std::string devSiblingURL(std::string_view base, std::string_view override) {
  if (std::string o = trimSpace(override); !o.empty()) return o;
  auto url = parseUrl(base);
  // With no file name to replace, the base comes back unchanged and both channels share one
  // address.
  if (!url || url->path.empty() || url->path.ends_with('/')) return std::string(base);
  url->path = url->path.substr(0, url->path.rfind('/') + 1) + "manifest-dev.json";
  return url->str();
}

// Gives the developer folder whichever channel is selected. With none configured it derives a
// "-dev" name, whereas clientDir() falls back to installDir itself.
std::string devDirFor(const Config& cfg) {
  auto d = cfg.snapshot();
  if (std::string dev = trimSpace(d.devInstallDir); !dev.empty()) return dev;
  return derivedDevDir(d.installDir);
}

}  // namespace korval
