// The Config record's accessors: client folders and paths, password, delivered optional files,
// content packs. Loading and saving live in config_file.cpp.
#include "core/config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "base/text.h"

namespace korval {

namespace {

// Takes no lock itself, so it can be called while mu_ is held. A blank developer folder falls back
// to the live one.
std::string clientDirOf(const ConfigData& d) {
  if (clientChannelOf(d.channel) == "dev") {
    std::string dev = trimSpace(d.devInstallDir);
    if (!dev.empty()) return dev;
  }
  return d.installDir;
}

// Lexical clean of a "/"-separated relative path: drops "." and empty elements and resolves
// ".." against the element before it. Leading ".." elements are kept, so an escape shows.
std::string cleanRelative(std::string_view p) {
  // "a/./b/../c" becomes "a/c", and "a/.." becomes ".".
  std::vector<std::string> parts;
  for (auto& el : split(p, '/')) {
    if (el.empty() || el == ".") continue;
    // A ".." cannot cancel another "..", so "../../x" keeps both and does not shrink to "x".
    if (el == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(el);
  }
  if (parts.empty()) return ".";
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out += "/" + parts[i];
  return out;
}

bool isDriveLetter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

}  // namespace

ConfigData Config::snapshot() const {
  // Copies the record under the lock, so the caller gets fields that belong together and can read
  // them without holding mu_.
  std::lock_guard lock(mu_);
  return d_;
}

fs::path Config::path() const {
  std::lock_guard lock(mu_);
  return path_;
}

void Config::setPath(fs::path p) {
  std::lock_guard lock(mu_);
  path_ = std::move(p);
}

void Config::replaceData(ConfigData d) {
  std::lock_guard lock(mu_);
  d_ = std::move(d);
  // The set is a lookup copy of deliveredOptional and would describe the old record; the next
  // lookup or mark rebuilds it.
  delivered_.reset();
}

// ---- client folders ----------------------------------------------------------------------

std::string Config::ClientDir() const {
  std::lock_guard lock(mu_);
  return clientDirOf(d_);
}

fs::path Config::WowExe() const { return fs::path(ClientDir()) / "Wow.exe"; }

bool Config::Installed() const {
  // The error_code overload reports failure without throwing, so an unreadable path counts as not
  // installed. A directory named Wow.exe does not count either.
  std::error_code ec;
  auto st = fs::status(WowExe(), ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool Config::SeparateDevDir() const {
  std::lock_guard lock(mu_);
  return !trimSpace(d_.devInstallDir).empty();
}

Result<std::string> cleanClientRelative(std::string_view rel) {
  if (trimSpace(rel).empty()) return fail("empty path");
  // Backslashes are turned first, so that "..\x" and "\x" meet the same tests as "../x" and "/x".
  std::string p = replaceAll(std::string(rel), "\\", "/");
  if (p.starts_with('/') || isDriveLetter(p))
    return fail("path must be relative: " + std::string(rel));
  std::string clean = cleanRelative(p);
  // After cleaning, ".." can only stand at the front, so looking at the start is enough. A name
  // such as "..foo" is still allowed.
  if (clean == "." || clean == ".." || clean.starts_with("../"))
    return fail("path escapes install dir: " + std::string(rel));
  return clean;
}

Result<fs::path> Config::ClientPath(std::string_view rel) const {
  auto clean = cleanClientRelative(rel);
  if (!clean) return fail(clean.error());
  std::string dir = ClientDir();
  // Without a folder the path would land in whatever the working directory is.
  if (trimSpace(dir).empty()) return fail("no install folder is configured");
  return fs::path(dir) / fs::path(*clean).make_preferred();
}

// ---- password ----------------------------------------------------------------------------

void Config::SetPassword(const std::string& p) {
  // The session copy is set in either case; the record gets the password only when savePassword is
  // on, and otherwise any earlier one there is cleared.
  std::lock_guard lock(mu_);
  sessionPass_ = p;
  d_.password = d_.savePassword ? p : std::string();
  keptSealed_.clear();
}

std::string Config::CurrentPassword() const {
  std::lock_guard lock(mu_);
  // The record's password wins. When SetPassword ran without saving, that one is empty and the
  // session copy is returned.
  return d_.password.empty() ? sessionPass_ : d_.password;
}

void Config::ForgetPassword() {
  std::lock_guard lock(mu_);
  d_.password.clear();
  sessionPass_.clear();
  keptSealed_.clear();
  // With this off, a later SetPassword keeps the password for the session only, until saving is
  // turned on again.
  d_.savePassword = false;
}

// ---- delivered optional files ------------------------------------------------------------

bool Config::WasDelivered(const std::string& path) {
  std::lock_guard lock(mu_);
  // Builds the set on first use, which is why this lookup is not const.
  if (!delivered_) delivered_.emplace(d_.deliveredOptional.begin(), d_.deliveredOptional.end());
  return delivered_->contains(path);
}

void Config::MarkDelivered(const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  if (!delivered_) delivered_.emplace(d_.deliveredOptional.begin(), d_.deliveredOptional.end());
  // Only names new to the set are appended, so the list and the set stay in step and a repeated
  // path is added once.
  for (const auto& p : paths)
    if (delivered_->insert(p).second) d_.deliveredOptional.push_back(p);
}

void Config::ForgetDelivered(std::string_view prefix) {
  std::lock_guard lock(mu_);
  // This is a plain text prefix: "a/b" also forgets "a/bc", and an empty prefix forgets
  // everything.
  std::erase_if(d_.deliveredOptional, [&](const std::string& p) { return p.starts_with(prefix); });
  // emplace replaces a set that already exists, so the lookup matches the shortened list.
  delivered_.emplace(d_.deliveredOptional.begin(), d_.deliveredOptional.end());
}

// ---- content packs -----------------------------------------------------------------------

bool Config::PackEnabled(const std::string& id) const {
  std::lock_guard lock(mu_);
  return std::ranges::find(d_.enabledPacks, id) != d_.enabledPacks.end();
}

bool Config::AnyPackEnabled() const {
  std::lock_guard lock(mu_);
  return !d_.enabledPacks.empty();
}

std::vector<std::string> Config::EnabledPackIDs() const {
  std::lock_guard lock(mu_);
  return d_.enabledPacks;
}

void Config::SetPackEnabled(const std::string& id, bool on) {
  std::lock_guard lock(mu_);
  // Removing first keeps an id from being listed twice, and moves a pack that is enabled again to
  // the end: enabling "a" in [a, b] gives [b, a].
  std::erase(d_.enabledPacks, id);
  if (on) d_.enabledPacks.push_back(id);
}

// ---- free helpers ------------------------------------------------------------------------

std::string derivedDevDir(std::string_view dir) {
  // Trailing separators must go, or "/games/wow/" would give "/games/wow/-dev", a folder inside
  // the live one, instead of "/games/wow-dev" beside it.
  std::string d = trimSpace(dir);
  while (!d.empty() && (d.back() == '\\' || d.back() == '/')) d.pop_back();
  if (d.empty()) return {};
  return d + "-dev";
}

bool isTailnetAddr(std::string_view ip) {
  std::string text(ip);
  std::array<unsigned char, 16> b{};
  const unsigned char* v4 = nullptr;
  if (::inet_pton(AF_INET, text.c_str(), b.data()) == 1) {
    v4 = b.data();
  } else if (::inet_pton(AF_INET6, text.c_str(), b.data()) == 1) {
    static constexpr std::array<unsigned char, 12> kMapped = {0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0xFF, 0xFF};
    if (!std::equal(kMapped.begin(), kMapped.end(), b.begin())) return false;
    v4 = b.data() + 12;
  } else {
    return false;
  }
  return v4[0] == 100 && (v4[1] & 0xC0) == 64;  // 100.64.0.0/10
}

}  // namespace korval
