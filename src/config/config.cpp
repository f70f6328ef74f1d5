// The Config record's accessors: client folders and paths, password, delivered optional files,
// content packs. Loading and saving live in config_file.cpp.
#include "config/config.h"

#include <algorithm>
#include <array>

#include "base/client_path.h"
#include "base/ip_address.h"
#include "base/text.h"

namespace korval {

namespace {

// Takes the data rather than the Config so that a caller already holding mu_ can use it. The
// developer channel without its own folder shares installDir exactly as stored.
std::string clientDirOf(const ConfigData& d) {
  if (clientChannelOf(d.channel) == "dev") {
    std::string dev = trimSpace(d.devInstallDir);
    if (!dev.empty()) return dev;
  }
  return d.installDir;
}

}  // namespace

ConfigData Config::snapshot() const {
  std::lock_guard lock(mu_);
  return d_;
}

fs::path Config::path() const {
  std::lock_guard lock(mu_);
  return path_;
}

// The delivery record has its own lock and is pointed at its new file before mu_ is taken. An
// empty path leaves the record without a file too.
void Config::setPath(fs::path p) {
  record_.setFile(p.empty() ? fs::path() : deliveryRecordPath(p));
  std::lock_guard lock(mu_);
  path_ = std::move(p);
}

void Config::replaceData(ConfigData d) {
  std::lock_guard lock(mu_);
  d_ = std::move(d);
  // The set was built from the old list, so it is dropped here and rebuilt at the next lookup.
  delivered_.reset();
}

// ---- client folders ----------------------------------------------------------------------

std::string Config::clientDir() const {
  std::lock_guard lock(mu_);
  return clientDirOf(d_);
}

fs::path Config::wowExe() const { return fs::path(clientDir()) / "Wow.exe"; }

bool Config::installed() const {
  std::error_code ec;
  auto st = fs::status(wowExe(), ec);
  // A status error, a missing file and a folder named Wow.exe all count as not installed.
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool Config::separateDevDir() const {
  std::lock_guard lock(mu_);
  return !trimSpace(d_.devInstallDir).empty();
}

Result<fs::path> Config::clientPath(std::string_view rel) const {
  return pathInside(clientDir(), rel);
}

// ---- password ----------------------------------------------------------------------------

void Config::setPassword(const std::string& p) {
  std::lock_guard lock(mu_);
  // The session copy is kept even when saving is off, so currentPassword() can still sign in
  // during this run.
  sessionPass_ = p;
  d_.password = d_.savePassword ? p : std::string();
  // Otherwise a later save with an empty password would write the old sealed one back.
  keptSealed_.clear();
}

std::string Config::currentPassword() const {
  std::lock_guard lock(mu_);
  return d_.password.empty() ? sessionPass_ : d_.password;
}

void Config::forgetPassword() {
  std::lock_guard lock(mu_);
  d_.password.clear();
  sessionPass_.clear();
  keptSealed_.clear();
  d_.savePassword = false;
}

// ---- delivered optional files ------------------------------------------------------------

bool Config::wasDelivered(const std::string& path) {
  std::lock_guard lock(mu_);
  if (!delivered_) delivered_.emplace(d_.deliveredOptional.begin(), d_.deliveredOptional.end());
  return delivered_->contains(path);
}

void Config::markDelivered(const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  if (!delivered_) delivered_.emplace(d_.deliveredOptional.begin(), d_.deliveredOptional.end());
  // The set filters out duplicates, within paths as well, while the vector keeps the delivery
  // order for the file.
  for (const auto& p : paths)
    if (delivered_->insert(p).second) d_.deliveredOptional.push_back(p);
}

void Config::forgetDelivered(std::string_view prefix) {
  std::lock_guard lock(mu_);
  // An empty prefix matches every path and so forgets all of them. The set is then rebuilt from
  // what is left, to keep both views equal.
  std::erase_if(d_.deliveredOptional, [&](const std::string& p) { return p.starts_with(prefix); });
  delivered_.emplace(d_.deliveredOptional.begin(), d_.deliveredOptional.end());
}

// ---- content packs -----------------------------------------------------------------------

bool Config::packEnabled(const std::string& id) const {
  std::lock_guard lock(mu_);
  return std::ranges::find(d_.enabledPacks, id) != d_.enabledPacks.end();
}

bool Config::anyPackEnabled() const {
  std::lock_guard lock(mu_);
  return !d_.enabledPacks.empty();
}

std::vector<std::string> Config::enabledPackIds() const {
  std::lock_guard lock(mu_);
  return d_.enabledPacks;
}

void Config::setPackEnabled(const std::string& id, bool on) {
  std::lock_guard lock(mu_);
  // Erasing first keeps an id in the list at most once; enabling a pack again moves it to the end.
  std::erase(d_.enabledPacks, id);
  if (on) d_.enabledPacks.push_back(id);
}

// ---- free helpers ------------------------------------------------------------------------

std::string derivedDevDir(std::string_view dir) {
  std::string d = trimSpace(dir);
  while (!d.empty() && (d.back() == '\\' || d.back() == '/')) d.pop_back();
  if (d.empty()) return {};
  return d + "-dev";
}

}  // namespace korval
