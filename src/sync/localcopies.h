// Files of the other channel's install that a client leg copies instead of downloading: the
// same size and SHA-256 by that install's manifest. The other folder's file is hashed before
// it is copied, so a file the player changed there is downloaded after all, and the copy is
// then verified like a download before it is put into place.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "sync/manifest.h"
#include "sync/partfile.h"
#include "sync/target.h"

namespace korval {

class LocalCopies {
 public:
  // other: the other install, list: its manifest (what its files should be), clientDir: the
  // folder being synced. cancel stops the hashing of a source.
  LocalCopies(OtherInstall other, const Manifest& list, std::string clientDir, const std::atomic<bool>& cancel);

  // For a client leg of target: the other install's files, or none when the two builds share
  // one folder, the other folder holds no client, or its manifest cannot be read (logged).
  static std::unique_ptr<LocalCopies> of(const SyncTarget& target, const std::atomic<bool>& cancel);

  // Copies the other install's file with f's size and checksum into part (under the client
  // folder, replacing what is there) once that file is found to match: true when it was
  // copied, false when there is none that matches or the copy failed (f is to be downloaded),
  // the cancellation error when a cancel request stopped the check.
  Result<bool> copyInto(const ManifestFile& f, const std::filesystem::path& part);
  // A copy that did not pass the check of the copied part (the source changed while it was
  // copied): taken back from the counts, and not tried again.
  void rejected(const ManifestFile& f);

  int64_t files() const { return files_.load(); }
  int64_t bytes() const { return bytes_.load(); }
  const std::string& name() const { return other_.name; }

 private:
  using Key = std::pair<int64_t, std::string>;  // size, lower-case SHA-256
  static Key keyOf(const ManifestFile& f);
  std::optional<std::string> sourceOf(const ManifestFile& f) const;
  void forget(const ManifestFile& f);
  Result<bool> matches(PartFile& source, const ManifestFile& f);

  OtherInstall other_;
  std::string clientDir_;
  const std::atomic<bool>& cancel_;
  mutable std::mutex mu_;  // guards the map: the leg's workers copy side by side
  std::map<Key, std::string> bySizeAndHash_;  // -> the path in the other install
  std::atomic<int64_t> files_{0}, bytes_{0};
};

}  // namespace korval
