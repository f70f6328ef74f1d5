/*
 * Spares downloads by copying files that another install already holds. An index built from that
 * install's manifest maps size and SHA-256 to a path, so a match is found even where the two
 * builds name the file differently. The index is only a hint: copyInto hashes the bytes on disk
 * before it copies them. A result of false means the file is to be downloaded, and a failed entry
 * leaves the index; only cancellation during the hashing comes back as an error.
 */
#include "sync/localcopies.h"

#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "sync/copysession.h"
#include "sync/plan.h"

namespace korval {

namespace fs = std::filesystem;

LocalCopies::LocalCopies(OtherInstall other, const Manifest& list, std::string clientDir,
                         const std::atomic<bool>& cancel)
    : other_(std::move(other)), clientDir_(std::move(clientDir)), cancel_(cancel) {
  for (const auto& f : list.files)
    if (!f.sha256.empty()) bySizeAndHash_.emplace(keyOf(f), f.path);
}

std::unique_ptr<LocalCopies> LocalCopies::of(const SyncTarget& target, const std::atomic<bool>& cancel) {
  const OtherInstall& other = target.other;
  if (other.dir.empty() || target.clientDir.empty()) return nullptr;
  std::error_code ec;
  // symlink_status does not follow links, so a linked Wow.exe does not count as an install; with
  // ec, a missing one gives nullptr instead of an exception.
  if (!fs::is_regular_file(fs::symlink_status(fs::path(other.dir) / "Wow.exe", ec))) return nullptr;
  auto list = fetchManifest(other.manifestUrl);
  if (!list) {
    logf("cannot read the {} build's file list, so every file is downloaded: {}", other.name, list.error().text());
    return nullptr;
  }
  return std::make_unique<LocalCopies>(other, *list, target.clientDir, cancel);
}

LocalCopies::Key LocalCopies::keyOf(const ManifestFile& f) { return {f.size, toLower(trimSpace(f.sha256))}; }

// Returns a copy of the path, since forget may erase the entry once the lock is released.
std::optional<std::string> LocalCopies::sourceOf(const ManifestFile& f) const {
  if (f.sha256.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  auto found = bySizeAndHash_.find(keyOf(f));
  if (found == bySizeAndHash_.end()) return std::nullopt;
  return found->second;
}

void LocalCopies::forget(const ManifestFile& f) {
  std::lock_guard lock(mu_);
  bySizeAndHash_.erase(keyOf(f));
}

// Whether the other install's file (open, at its start) is what f must be, by size first so
// that a file of another size is not read at all.
Result<bool> LocalCopies::matches(PartFile& source, const ManifestFile& f) {
  auto size = source.size();
  if (!size) return fail(size.error());
  if (*size != f.size) return false;
  auto digest = hashOpenFile(source, [this](int64_t) { return !cancel_.load(); });
  if (!digest) return fail(digest.error());
  return equalFold(*digest, trimSpace(f.sha256));
}

Result<bool> LocalCopies::copyInto(const ManifestFile& f, const fs::path& part) {
  auto rel = sourceOf(f);
  if (!rel) return false;
  // Whatever goes wrong here is the other folder's matter: the file is downloaded instead.
  auto notCopied = [&](const std::string& why) {
    logf("{} is downloaded, not copied from the {} folder: {}", f.path, other_.name, why);
    forget(f);
    return false;
  };
  CopySession session(other_.dir, clientDir_);
  auto source = session.openSource(*rel);
  if (!source) return notCopied(source.error().text());
  auto same = matches(*source, f);
  // Tested before notCopied, so that a cancel does not cost the entry its place in the index.
  if (!same && same.error().isCancelled()) return fail(same.error());
  if (!same) return notCopied(same.error().text());
  if (!*same) return notCopied("the file there differs from the " + other_.name + " build's list");
  fs::path target = part;
  // Drops only the last extension: "realm.dll.part" becomes "realm.dll".
  target.replace_extension();
  auto copied = session.copyToPart(*source, part, f.path, target);
  if (!copied) return notCopied(copied.error().text());
  ++files_;
  bytes_ += f.size;
  return true;
}

// Undoes the counts of a copyInto that returned true; call it once at most for each such copy, or
// the totals fall too low.
void LocalCopies::rejected(const ManifestFile& f) {
  --files_;
  bytes_ -= f.size;
  forget(f);
}

}  // namespace korval
