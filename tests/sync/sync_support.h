// Shared pieces of the sync tests: a scratch client folder with a Config pointing at it,
// deterministic file contents, and manifests built from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "support/log_marker.h"
#include "support/scratch_dir.h"
#include "sync/manifest.h"

namespace korval::testkit {

namespace fs = std::filesystem;

using testkit::eventually;
using testkit::fixturePath;
using testkit::fixtureText;
using testkit::LogMarker;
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

using testkit::writeText;
using testkit::readText;
bool present(const fs::path& path);
int64_t sizeOf(const fs::path& path);  // -1 when absent

// A manifest entry for these contents.
ManifestFile entryFor(std::string path, std::string_view contents);

}  // namespace korval::testkit
