// The client check: compare the client folder with the channel's client manifest and keep a
// one-line summary ("3 game files to update (...) — press Update.") and the bytes those files
// need, for the state the page polls. The client watch re-runs it when the realm republishes
// the manifest.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "client/disk_room.h"
#include "sync/manifest.h"

namespace korval {

class Config;

struct ClientUpdate {
  std::vector<ManifestFile> files;  // missing ones first, then outdated ones
  int64_t bytes = 0;                // what they still need: their sizes less what parts hold
  std::optional<DiskRoom> room;     // unset when the disk could not be asked
  size_t broken = 0;                // of files, those missing or of another size than published
  std::shared_ptr<const Manifest> manifest;  // what the files were compared with
};

// Fetches the client manifest of the configured channel (with the renderer substitution on the
// developer channel).
using ClientManifestSource = std::function<Result<Manifest>(Config& cfg)>;
// fetchManifest of clientManifestURL(), without renderer substitution.
Result<Manifest> fetchPlainClientManifest(Config& cfg);

// A quick plan of the installed client against its manifest; nothing when not installed.
Result<ClientUpdate> checkClient(Config& cfg, const ClientManifestSource& source);
// The same plan whether or not a client is installed: for an empty folder, the first install.
Result<ClientUpdate> planClient(Config& cfg, const ClientManifestSource& source);
// Only sizes against a manifest already at hand: every file present with its published size.
Result<ClientUpdate> sizeCheckClient(Config& cfg, std::shared_ptr<const Manifest> manifest);

// "N game files to update (a, b, c, and 2 more, 1.5 KB) — press Update."; "" for no files.
std::string summary(const std::vector<ManifestFile>& files, int64_t bytes);
// On the developer channel the player picks files in the update panel instead.
std::string summaryFor(const std::vector<ManifestFile>& files, int64_t bytes,
                       std::string_view channel);

// The server's client-check cache, the check itself and the client watch.
class ClientCheck {
 public:
  struct Hooks {
    // The Downloader's running flag: no check while a chain runs.
    std::function<bool()> syncRunning;
    // How the client manifest is fetched; fetchPlainClientManifest when not set.
    ClientManifestSource manifest;
    // The developer renderer catalogue's address, also watched on the developer channel;
    // not watched when not set.
    std::function<std::string(const Config&)> rendererCatalogURL;
  };

  ClientCheck(Config& cfg, Hooks hooks);
  ClientCheck(const ClientCheck&) = delete;
  ClientCheck& operator=(const ClientCheck&) = delete;

  // The last summary ("" when the client matched or no check ran) and its bytes.
  std::string get() const;
  int64_t size() const;
  void setWithSize(std::string summary, int64_t bytes);
  // The room on the client folder's disk for what the last check found to download; also
  // measured when no client is installed yet (the first install). Unset until known.
  std::optional<DiskRoom> room() const;
  // Files are known to be missing or cut short: the client cannot run as it is, on either
  // channel.
  bool broken() const;
  // Forgets every finding made against another client manifest than the configured one
  // (manifest_url changed): nothing of one realm's manifest is used for another's. True when
  // something was forgotten.
  bool forgetOtherManifest();

  // The quick look before the game starts: every file present with its published size, no
  // hashing, against the manifest of the last check (fetched when there is none). Broken files
  // found are recorded as a check's finding; returns them (none: nothing known missing, also
  // when the manifest cannot be had, since the game may still run).
  std::vector<ManifestFile> brokenBeforePlay();

  // A check for the page when it comes back into view: runs one unless a check is running
  // already (that one's result is as fresh); false when skipped or failed.
  bool recheck();

  // Runs one check and stores its result; false when skipped (a sync runs) or failed. Checks
  // never overlap: a second caller waits for the first check and then runs its own.
  bool verifyClientChecked();
  // The Downloader's after-sync action and the push watch's reaction.
  void verifyClient() { verifyClientChecked(); }

  // Polls every interval until stop is requested; meant for its own thread.
  void watchClient(std::chrono::milliseconds interval, std::stop_token stop = {});
  // One poll of the watch. lastKey is the change key of the last completed check ("" at first).
  void pollOnce(const http::Client& client, std::string& lastKey);

 private:
  Config& cfg_;
  Hooks hooks_;
  std::mutex checkMu_;     // held for a whole check
  mutable std::mutex mu_;  // guards summary_ and bytes_
  std::string summary_;
  int64_t bytes_ = 0;
  std::optional<DiskRoom> room_;
  bool broken_ = false;
  std::shared_ptr<const Manifest> manifest_;  // of the last check that could fetch one
  std::string manifestUrl_;                   // where manifest_ and the findings came from

  bool checkHeld();  // verifyClientChecked with checkMu_ held
  // A check that could not fetch the manifest still sees files gone since the last one.
  bool checkSizesOnly();
  // from: the client manifest's address the update was planned against.
  void record(const ClientUpdate& update, const std::string& summary, const std::string& from);
  // The manifest of the last check, when it came from the configured address.
  std::shared_ptr<const Manifest> lastManifest() const;
};

}  // namespace korval
