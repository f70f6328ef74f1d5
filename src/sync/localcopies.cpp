#include "sync/localcopies.h"

#include "base/beneath.h"
#include "base/client_path.h"
#include "base/text.h"
#include "sync/partfile.h"

namespace korval {

namespace fs = std::filesystem;

LocalCopies::LocalCopies(fs::path root, const Manifest& other) : root_(std::move(root)) {
  for (const auto& f : other.files)
    if (!f.sha256.empty()) bySizeAndHash_.emplace(std::pair(f.size, toLower(f.sha256)), f.path);
}

std::optional<fs::path> LocalCopies::sourceOf(const ManifestFile& f) const {
  std::lock_guard lock(mu_);
  auto found = bySizeAndHash_.find(std::pair(f.size, toLower(f.sha256)));
  if (found == bySizeAndHash_.end()) return std::nullopt;
  auto from = pathInside(root_.string(), found->second);
  if (!from) return std::nullopt;
  return *from;
}

bool LocalCopies::copyInto(const ManifestFile& f, const fs::path& clientRoot, const fs::path& part) {
  auto from = sourceOf(f);
  if (!from) return false;
  std::error_code ec;
  if (auto size = fs::file_size(*from, ec); ec || int64_t(size) != f.size) return false;
  auto source = PartFile::openRead(root_, *from);
  if (!source) return false;
  auto sink = PartFile::openWrite(clientRoot, part, PartFile::Mode::Truncate);
  if (!sink) return false;
  auto copied = sink->copyFrom(*source);
  bool closed = bool(sink->close());
  if (!closed || !copied || *copied != f.size) {
    // Nothing of it may pass for the start of a download.
    (void)removeBeneath(clientRoot, part);
    return false;
  }
  ++files_;
  bytes_ += f.size;
  return true;
}

void LocalCopies::rejected(const ManifestFile& f) {
  --files_;
  bytes_ -= f.size;
  std::lock_guard lock(mu_);
  bySizeAndHash_.erase(std::pair(f.size, toLower(f.sha256)));
}

}  // namespace korval
