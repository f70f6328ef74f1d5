// The launcher's configuration: every persistent setting, loaded once at start from
// launcher.json in the per-user state folder, shared by reference for the life of the
// process, changed in place under its lock, and saved back atomically.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/client_path.h"
#include "base/error.h"
#include "config/connection_limits.h"
#include "config/delivery_record.h"

namespace korval {

namespace fs = std::filesystem;

// Saved renderer choice (renderer_rollback, renderer_pin).
struct RendererRecord {
  std::string directory;
  std::string sha256;
  std::string choice;

  bool operator==(const RendererRecord&) const = default;
};

// The persisted fields, in file order. Read a consistent copy with Config::snapshot() and
// change fields with Config::update().
struct ConfigData {
  std::string manifestUrl;
  std::string channel;
  std::string devRenderer;
  std::optional<RendererRecord> rendererRollback;
  std::optional<RendererRecord> rendererPin;
  std::string devManifestUrl;
  std::string devInstallDir;
  std::vector<std::string> channelPaths;
  std::string installDir;
  std::string realmlist;
  std::string account;
  std::string password;  // plain in memory; protected on disk
  bool savePassword = false;
  std::string addonManifestUrl;
  std::string devAddonManifestUrl;
  std::string crashUrl;
  std::string crashToken;
  std::string pushUrl;
  std::string packIndexUrl;
  std::vector<std::string> enabledPacks;
  std::map<std::string, std::string> clientSettings;
  int parallel = ConnectionLimits::kDefaultParallel;
  int connections = ConnectionLimits::kDefaultConnections;
  double speedLimit = 0;  // MB/s, 0: none (config/speed_limit.h)
  std::vector<std::string> deliveredOptional;
  // Hosts outside the realm ("host:port") asked, when the realm cannot be reached, whether the
  // player's connection works at all; empty: not asked.
  std::vector<std::string> outsideHosts = defaultOutsideHosts();

  // Two large public services on their HTTPS port: a TCP connection to either shows that the
  // line works.
  static std::vector<std::string> defaultOutsideHosts() { return {"one.one.one.one:443", "dns.google:443"}; }

  bool operator==(const ConfigData&) const = default;
};

// What loading does with a sealed password from the file: opens it (which asks the keyring), or
// keeps it sealed and writes it back unchanged, for a run that signs in to nothing (-sync) and
// so has no reason to reach the keyring.
enum class SealedPassword { Open, Keep };

class Config {
 public:
  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // A copy of the persisted fields, taken under the lock.
  ConfigData snapshot() const;
  // Runs fn(ConfigData&) under the lock; fn must not call back into this Config.
  template <class Fn>
  auto update(Fn&& fn) {
    std::lock_guard lock(mu_);
    return fn(d_);
  }

  Status save();
  fs::path path() const;

  // Client folders and paths: every file operation on the client goes through these.
  std::string clientDir() const;
  fs::path wowExe() const;
  bool installed() const;
  Result<fs::path> clientPath(std::string_view rel) const;
  bool separateDevDir() const;

  // Channel addresses.
  std::string clientChannel() const;  // "live" or "dev"
  bool onDevChannel() const;
  std::string manifestURLFor(std::string_view channel) const;
  std::string clientManifestURL() const;
  std::string addonManifestURLFor(std::string_view channel) const;
  std::string channelAddonManifestURL() const;

  // Password.
  void setPassword(const std::string& p);
  std::string currentPassword() const;
  void forgetPassword();
  // Where the current password is kept. RunOnly: it was to be saved, but no keyring answered
  // to seal it, so it lives in memory until the launcher closes. A password typed with saving
  // off counts as None: it was never meant to be kept.
  enum class PasswordKeeping { None, Saved, RunOnly };
  PasswordKeeping passwordKeeping() const;

  // Optional files delivered once.
  bool wasDelivered(const std::string& path);
  void markDelivered(const std::vector<std::string>& paths);
  void forgetDelivered(std::string_view prefix);

  // What the launcher delivered into the client folders, kept beside the settings file.
  DeliveryRecord& delivery() const { return record_; }

  // Content packs.
  bool packEnabled(const std::string& id) const;
  bool anyPackEnabled() const;
  std::vector<std::string> enabledPackIds() const;
  void setPackEnabled(const std::string& id, bool on);

  // For loadConfig and tests.
  void setPath(fs::path p);
  void replaceData(ConfigData d);
  // Turns the password as read from the file into the plain one, or keeps it sealed (see the
  // password rules in config_file.cpp); called once after replaceData by the loader.
  void openSavedPassword(SealedPassword sealed);

 private:
  std::string sealedForDisk(const std::string& plain) const;
  std::string encodeForDisk(const std::string& sealed) const;  // mu_ held

  mutable std::mutex mu_;
  ConfigData d_;
  std::string sessionPass_;
  fs::path path_;
  std::optional<std::set<std::string>> delivered_;  // built lazily from deliveredOptional
  mutable DeliveryRecord record_;  // its own lock; its file follows path_
  // A sealed password from the file that cannot be opened in this run (no keyring): written
  // back unchanged until a new password or sign-out replaces it.
  std::string keptSealed_;

  // The last sealing, so that saves with an unchanged password do not ask the keyring again.
  mutable std::mutex sealMu_;
  mutable std::string sealedPlain_, sealedText_, sealFailedFor_;
};

// The file's location: per-user state folder + "Korval/launcher.json", moving an older file
// from beside the executable there once; the file beside the executable when no per-user
// folder is usable.
fs::path configPath();
fs::path configPath(const fs::path& exeDir, const Result<fs::path>& userStateDir);

// Loads launcher.json (moving it from beside the executable once); never fails: problems are
// logged and defaults used.
std::unique_ptr<Config> loadConfig(SealedPassword sealed = SealedPassword::Open);
// Loads from an explicit file (tests, tools); same rules as loadConfig after the file is found.
std::unique_ptr<Config> loadConfigFrom(const fs::path& path, SealedPassword sealed = SealedPassword::Open);

// Default addresses on the realm and push hosts.
std::string defaultManifestURL();
std::string defaultAddonManifestURL();
std::string defaultCrashURL();
std::string defaultPushURL();
std::string defaultPackIndexURL();

// "dev" for a channel setting that names the developer channel (any case, surrounding
// spaces ignored), "live" for anything else.
std::string clientChannelOf(std::string_view channelSetting);
// Display name of a channel: "developer build" or "live".
std::string channelDisplayName(std::string_view channel);

std::string derivedDevDir(std::string_view dir);
std::string devSiblingURL(std::string_view base, std::string_view override);
std::string devDirFor(const Config& cfg);

}  // namespace korval
