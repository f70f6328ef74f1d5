#include "privileged/permissions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/random.h"
#include "base/text.h"

namespace korval {

namespace {

std::vector<fs::path> protectedRoots() {
  std::vector<std::string> candidates;
  for (const char* name :
       {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "CommonProgramFiles", "SystemRoot"}) {
    const char* v = std::getenv(name);
    candidates.push_back(v ? v : "");
  }
  for (const char* fixed : {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\Windows"})
    candidates.push_back(fixed);
  std::vector<fs::path> roots;
  for (const auto& c : candidates) {
    std::string t = trimSpace(c);
    if (t.empty()) continue;
    bool seen = false;
    for (const auto& r : roots) seen = seen || equalFold(r.string(), t);
    if (!seen) roots.emplace_back(t);
  }
  return roots;
}

}  // namespace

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
  std::string p = toLower(absoluteClean(path).string());
  std::string r = toLower(absoluteClean(root).string());
  return p == r || startsWith(p, r + char(fs::path::preferred_separator));
}

std::optional<fs::path> protectedRoot(const fs::path& path) {
  for (const auto& root : protectedRoots())
    if (underRoot(path, root)) return root;
  return std::nullopt;
}

Error permissionDenied(const Error& err, std::string_view context, const fs::path& path) {
  if (!err.isPermission()) return Error::wrap(std::string(context), err);
  fs::path folder = nearestExistingDir(path);
  std::string advice = "Choose a folder you own.";
  if (auto root = protectedRoot(folder))
    advice = fmt::format(
        "{} is a protected Windows location that this launcher does not support — choose a "
        "folder you own instead.",
        root->string());
  // The refusal's own text stays at the end, and the result still answers isPermission().
  return Error(fmt::format("{}: the launcher does not have permission to write in {}. {} ({})",
                           context, folder.string(), advice, err.text()),
               Error::Kind::Permission);
}

WriteProbe probeWritable(const fs::path& path) {
  if (trimSpace(path.string()).empty()) return {false, "No folder chosen yet."};
  fs::path folder = nearestExistingDir(path);
  auto token = secureRandomBytes(8);
  fs::path probe = folder / (".korval-write-probe-" + (token ? hexLower(*token) : "x"));
  // "x": fail rather than open an existing file.
  std::FILE* f = std::fopen(probe.string().c_str(), "wx");
  if (!f) {
    Error err = Error::fromErrno("", errno);
    if (err.isPermission()) {
      if (auto root = protectedRoot(folder)) {
        std::string place = equalFold(absoluteClean(folder).string(), absoluteClean(*root).string())
                                ? root->string()
                                : fmt::format("{}, which is inside {}", folder.string(),
                                              root->string());
        return {false, fmt::format("Windows refuses the launcher permission to write in {}. That "
                                   "is a protected Windows location and this launcher does not "
                                   "support installing there — choose a folder you own, such as "
                                   "one under your user folder.",
                                   place)};
      }
      return {false, fmt::format("Windows refuses the launcher permission to write in {}. Choose "
                                 "a folder you own.",
                                 folder.string())};
    }
    return {false, "That folder cannot be written to: " + err.text()};
  }
  std::fclose(f);
  std::error_code ec;
  fs::remove(probe, ec);
  return {true, ""};
}

}  // namespace korval
