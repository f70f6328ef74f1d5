// Shared pieces of the sync tests: a scratch client folder with a Config pointing at it,
// deterministic file contents, manifests built from them, and activity-log markers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "support/scratch_dir.h"
#include "sync/manifest.h"

namespace korval::testing {

namespace fs = std::filesystem;

using testkit::ScratchDir;

// An empty client folder and a Config whose install_dir is that folder.
struct SyncFixture {
  SyncFixture();
  ScratchDir scratch;
  fs::path client;  // the client folder
  std::unique_ptr<Config> cfg;

  template <class Fn>
  void set(Fn&& change) {
    cfg->update([&](ConfigData& d) { change(d); });
  }
  fs::path at(std::string_view rel) const { return client / rel; }
};

// Deterministic pseudo-random bytes: the same seed gives the same contents.
std::string bytesOf(size_t n, uint32_t seed);
std::string sha256Hex(std::string_view data);

void writeBytes(const fs::path& path, std::string_view data);  // creates parent folders
std::string readBytes(const fs::path& path);                    // "" when unreadable
bool present(const fs::path& path);
int64_t sizeOf(const fs::path& path);  // -1 when absent

// A manifest entry for these contents.
ManifestFile entryFor(std::string path, std::string_view contents);

std::string fixtureText(std::string_view name);  // tests/fixtures/<name>
fs::path fixturePath(std::string_view name);

// Log messages (without the time stamp) logged after the marker.
class LogMarker {
 public:
  LogMarker();
  std::vector<std::string> since() const;
  bool saw(std::string_view text) const;  // a message containing text

 private:
  std::string mark_;
};

// Polls until pred holds or the limit passes; returns the last result.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace korval::testing
