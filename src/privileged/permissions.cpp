/*
 * Explains refused writes in terms the player can act on, and clears the files under the client's
 * Cache/WDB. permissionDenied and probeWritable both climb to the nearest existing folder and
 * match it against the platform's protected roots to choose their advice. clearClientCache locates
 * the cache, checks where its links lead, lists the files and only then removes them, sorting the
 * outcomes into the counts of a CacheSweep.
 */
#include "privileged/permissions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "privileged/permissions_platform.h"

namespace korval {

namespace {

std::string comparable(const fs::path& p) {
  std::string s = absoluteClean(p).string();
  return platform::pathsIgnoreCase() ? toLower(s) : s;
}

bool samePath(const fs::path& a, const fs::path& b) { return comparable(a) == comparable(b); }

// Two candidates may name the same folder; the first spelling is kept and the order is preserved,
// which decides the root protectedRoot reports.
std::vector<fs::path> protectedRoots() {
  std::vector<fs::path> roots;
  for (const auto& candidate : platform::protectedRootCandidates()) {
    bool seen = std::any_of(roots.begin(), roots.end(),
                            [&](const fs::path& r) { return samePath(r, candidate); });
    if (!seen) roots.push_back(candidate);
  }
  return roots;
}

}  // namespace

// Climbs until something exists: with only /games present, /games/wow/new gives /games. An
// existing file gives its parent. If the climb runs out, the original path comes back, so callers
// cannot assume that the result exists.
fs::path nearestExistingDir(const fs::path& path) {
  fs::path p = path;
  for (;;) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (!ec && fs::exists(st)) return fs::is_directory(st) ? p : p.parent_path();
    fs::path parent = p.parent_path();
    if (parent == p || parent.empty()) return path;
    p = parent;
  }
}

bool underRoot(const fs::path& path, const fs::path& root) {
  std::string p = comparable(path);
  std::string r = comparable(root);
  // The separator is trimmed here and added back below, so /opt covers /opt/game but not /optical.
  // A root of "/" becomes empty, and the prefix "/" then still matches.
  if (!r.empty() && r.back() == char(fs::path::preferred_separator)) r.pop_back();  // "/" or "C:\"
  return p == r || startsWith(p, r + char(fs::path::preferred_separator));
}

std::optional<fs::path> protectedRoot(const fs::path& path) {
  for (const auto& root : protectedRoots())
    if (underRoot(path, root)) return root;
  return std::nullopt;
}

Error permissionDenied(const Error& err, std::string_view context, const fs::path& path) {
  // Other errors only gain the context, since advice about choosing another folder would not fit
  // them.
  if (!err.isPermission()) return Error::wrap(std::string(context), err);
  fs::path folder = nearestExistingDir(path);
  std::string advice = "Choose a folder you own.";
  if (auto root = protectedRoot(folder))
    advice = fmt::format(
        "{} is a protected {} location that this launcher does not support — choose a folder "
        "you own instead.",
        root->string(), platform::systemName());
  // The refusal's own text stays at the end, and the refusal itself stays inspectable.
  return Error::withCause(
      fmt::format("{}: the launcher does not have permission to write in {}. {} ({})", context,
                  folder.string(), advice, err.text()),
      err);
}

// Tries a real write, because permission bits alone do not settle it (access lists, read-only
// mounts). A folder not created yet is judged by its nearest existing ancestor, and is not created
// here.
WriteProbe probeWritable(const fs::path& path) {
  if (trimSpace(path.string()).empty()) return {false, "No folder chosen yet."};
  fs::path folder = nearestExistingDir(path);
  auto token = secureRandomBytes(8);
  fs::path probe = folder / (".korval-write-probe-" + (token ? hexLower(*token) : "x"));
  // "x": fail rather than open an existing file.
  std::FILE* f = std::fopen(probe.string().c_str(), "wx");
  if (!f) {
    // errno is read before any other call can overwrite it.
    Error err = Error::fromErrno("", errno);
    const char* system = platform::systemName();
    if (err.isPermission()) {
      if (auto root = protectedRoot(folder)) {
        std::string place = samePath(folder, *root)
                                ? root->string()
                                : fmt::format("{}, which is inside {}", folder.string(),
                                              root->string());
        return {false, fmt::format("{} refuses the launcher permission to write in {}. That is a "
                                   "protected {} location and this launcher does not support "
                                   "installing there — choose a folder you own, such as one "
                                   "under your user folder.",
                                   system, place, system)};
      }
      return {false, fmt::format("{} refuses the launcher permission to write in {}. Choose a "
                                 "folder you own.",
                                 system, folder.string())};
    }
    return {false, "That folder cannot be written to: " + err.text()};
  }
  std::fclose(f);
  std::error_code ec;
  fs::remove(probe, ec);
  return {true, ""};
}

// ---- the cache sweep ---------------------------------------------------------------------

namespace {

// Whether path, with every link resolved, is inside folder (links resolved too). The sweep
// deletes, so a Cache or WDB that is a link to somewhere else must stop it.
bool staysInside(const fs::path& path, const fs::path& folder) {
  std::error_code e1, e2;
  fs::path real = fs::canonical(path, e1), root = fs::canonical(folder, e2);
  // A path that cannot be resolved counts as outside, which stops the sweep.
  if (e1 || e2) return false;
  fs::path rel = real.lexically_relative(root);
  // With root /wow, a real path of /data/WDB gives ../data/WDB and is refused, while
  // /wow/Cache/WDB gives Cache/WDB and passes. Paths on different drives give an empty result,
  // also refused.
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

void to_json(json& j, const CacheSweep& s) {
  j = json{{"files", s.files}, {"bytes", s.bytes}, {"locked", s.locked}, {"denied", s.denied},
           {"failed", s.failed}};
}

void from_json(const json& j, CacheSweep& s) {
  // A count that jsonInt does not supply becomes 0 instead of failing the read.
  auto count = [&](const char* key) { return jsonInt(j, key).value_or(0); };
  s.files = int(count("files"));
  s.bytes = count("bytes");
  s.locked = int(count("locked"));
  s.denied = int(count("denied"));
  s.failed = int(count("failed"));
}

Result<CacheSweep> clearClientCache(const Config& cfg) {
  CacheSweep sweep;
  if (trimSpace(cfg.clientDir()).empty()) return sweep;
  auto cache = cfg.clientPath("Cache/WDB");
  if (!cache) return failWrap("cannot locate the client's cache", cache.error());
  std::error_code ec;
  // Having nothing to clear is a success with zero counts. is_directory follows links, so a linked
  // WDB still reaches the check below.
  if (!fs::is_directory(*cache, ec)) return sweep;
  if (!staysInside(*cache, cfg.clientDir()))
    return fail(fmt::format("the client's cache folder {} leads outside the client folder, so the "
                            "launcher leaves it alone",
                            cache->string()));

  // Every entry that is not a folder; entries that cannot be examined are skipped.
  std::vector<fs::path> files;
  // Parallel to files: sizes[i] belongs to files[i], and is read now because a removed file has no
  // size left to ask for.
  std::vector<int64_t> sizes;
  fs::recursive_directory_iterator it(*cache, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryEc;
    // Looks at a link itself, not its target: a link to a folder is listed as an entry of size 0,
    // and the iterator does not descend into it.
    auto st = it->symlink_status(entryEc);
    if (entryEc || fs::is_directory(st)) continue;
    auto size = fs::is_regular_file(st) ? it->file_size(entryEc) : 0;
    files.push_back(it->path());
    sizes.push_back(entryEc ? 0 : int64_t(size));
  }

  // Removal starts after the listing ends, so deletions cannot disturb the iteration. The loop
  // relies on one outcome per file, in the same order.
  auto outcomes = platform::removeFiles(files);
  for (size_t i = 0; i < files.size(); ++i) {
    switch (outcomes[i]) {
      case platform::RemoveOutcome::Removed:
        ++sweep.files;
        // Only removed files add bytes: with sizes 100, 200 and 400 and the last one in use, the
        // sweep reports 2 files, 300 bytes and 1 locked.
        sweep.bytes += sizes[i];
        break;
      case platform::RemoveOutcome::InUse: ++sweep.locked; break;
      case platform::RemoveOutcome::Denied: ++sweep.denied; break;
      case platform::RemoveOutcome::Failed: ++sweep.failed; break;
    }
  }
  logf("cleared {} cached realm record file(s), {} bytes ({} in use, {} denied, {} failed)",
       sweep.files, sweep.bytes, sweep.locked, sweep.denied, sweep.failed);
  return sweep;
}

}  // namespace korval
