/*
 * Shared helpers for the sync tests: a client folder with its config in a scratch directory,
 * repeatable file contents, and manifest entries whose size and checksum are computed from those
 * contents.
 */
#include "sync/sync_support.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "base/text.h"

namespace korval::testkit {

SyncFixture::SyncFixture() : client(scratch.path() / "WoW"), cfg(std::make_unique<Config>()) {
  fs::create_directories(client);
  ConfigData d;
  d.installDir = client.string();
  d.manifestUrl = "http://127.0.0.1:9/downloads/manifest.json";  // tests point legs elsewhere
  cfg->replaceData(d);
  cfg->setPath(scratch.path() / "launcher.json");
}

// The same size and seed give the same bytes. Whole 8-byte words come first, then one draw for
// each leftover byte: 1003 bytes take 125 words and 3 single draws.
std::string bytesOf(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (; i < n; ++i) out[i] = char(rng());
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return hexLower(digest, len);
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// An error gives -1, which keeps a missing file apart from an empty one.
int64_t sizeOf(const fs::path& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? -1 : int64_t(n);
}

ManifestFile entryFor(std::string path, std::string_view contents) {
  ManifestFile f;
  f.path = std::move(path);
  f.size = int64_t(contents.size());
  f.sha256 = sha256Hex(contents);
  return f;
}

}  // namespace korval::testkit
