#include "content/packfiles.h"

#include <fmt/format.h>

#include <system_error>

#include "base/text.h"
#include "content/packs.h"

namespace korval {

namespace {

namespace fs = std::filesystem;

Error fsError(const std::error_code& ec) {
  Error::Kind kind = Error::Kind::Plain;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
      ec == std::errc::read_only_file_system)
    kind = Error::Kind::Permission;
  return Error(ec.message(), kind);
}

// The file's place in the client folder. The path passed the pack path rule (no "." or ".."
// segments, no root), so joining keeps it inside; every folder on the way must be a real
// folder, not a link to somewhere else.
Result<fs::path> packFilePath(const fs::path& clientDir, const std::string& rel) {
  if (trimSpace(clientDir.string()).empty()) return fail("no install folder is configured");
  auto segments = split(replaceAll(rel, "\\", "/"), '/');
  fs::path at = clientDir;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    at /= segments[i];
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec)))
      return fail(at.string() + " is a link to another folder");
  }
  return at / segments.back();
}

}  // namespace

Status deletePackFiles(const fs::path& clientDir, const Manifest& m) {
  if (auto st = validatePackManifest(m); !st)
    return failWrap("refusing to delete anything for this pack", st.error());
  for (const auto& f : m.files) {
    auto path = packFilePath(clientDir, f.path);
    if (!path) return failWrap("refusing to delete " + quote(f.path), path.error());
    std::error_code ec;
    auto st = fs::symlink_status(*path, ec);
    if (!fs::exists(st)) continue;
    if (fs::is_directory(st)) continue;  // files only; folders stay
    if (!fs::remove(*path, ec) && ec && ec != std::errc::no_such_file_or_directory)
      return failWrap("cannot remove " + path->string(), fsError(ec));
  }
  return {};
}

int64_t packBytes(const Manifest& m) {
  int64_t total = 0;
  for (const auto& f : m.files) total += f.size;
  return total;
}

}  // namespace korval
