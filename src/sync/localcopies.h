// Files of the other channel's install that a sync copies instead of downloading: the same
// size and SHA-256 by that install's manifest. A copy is used only once its own checksum
// matches (the transfer path hashes every part before it is put into place), so a file the
// player changed in the other folder is downloaded after all.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sync/manifest.h"

namespace korval {

class LocalCopies {
 public:
  // root: the other install; other: its manifest (what its files should be).
  LocalCopies(std::filesystem::path root, const Manifest& other);

  // Copies the other install's file with f's size and checksum into part (replacing what is
  // there), reading nothing through a link below root and writing nothing through one below
  // clientRoot; false when it has none or the copy fails.
  bool copyInto(const ManifestFile& f, const std::filesystem::path& clientRoot, const std::filesystem::path& part);
  // A copy that turned out not to match: taken back from the counts, and not tried again.
  void rejected(const ManifestFile& f);

  int64_t files() const { return files_.load(); }
  int64_t bytes() const { return bytes_.load(); }

 private:
  std::optional<std::filesystem::path> sourceOf(const ManifestFile& f) const;

  std::filesystem::path root_;
  mutable std::mutex mu_;  // guards the map: workers copy side by side
  std::map<std::pair<int64_t, std::string>, std::string> bySizeAndHash_;  // -> path in the other install
  std::atomic<int64_t> files_{0}, bytes_{0};
};

}  // namespace korval
