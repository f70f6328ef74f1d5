/*
 * Builds the plan by a depth-first walk: the recursive calls share one SeedPlan, appending
 * relative paths and adding up sizes. The skip test comes before the type test, so a skipped
 * folder is never opened. The first filesystem error unwinds through the levels, and the partial
 * plan is dropped.
 */
#include "sync/seedplan.h"

#include <algorithm>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"

namespace korval {

namespace fs = std::filesystem;

bool seedSkipped(std::string_view rel) {
  std::string path = toLower(replaceAll(std::string(rel), "\\", "/"));
  size_t slash = path.find('/');
  // Without a slash the whole path is the first element, so a plain file named "cache" is skipped,
  // while "data/cache/x" yields "data" and is copied.
  std::string first = (slash == std::string::npos || slash == 0) ? path : path.substr(0, slash);
  if (first == "logs" || first == "errors" || first == "cache") return true;
  return endsWith(path, ".part") || endsWith(path, ".tmp");
}

namespace {

Status walk(const fs::path& dir, const std::string& prefix, SeedPlan& plan) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  if (ec) return fail(Error::fromErrorCode(pathText(dir), ec));
  // Directory iteration has no specified order; sorting makes the plan repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().native() < b.path().native(); });

  for (const auto& entry : entries) {
    std::string rel = prefix + entry.path().filename().string();
    if (seedSkipped(rel)) continue;
    // The type the listing gave, without following a link; a stat only where it gave none.
    const bool link = entry.is_symlink(ec);
    // Each test runs only while ec is clear, because a later successful call would reset it and
    // hide the failure.
    const bool folder = !ec && !link && entry.is_directory(ec);
    const bool regular = !ec && !link && !folder && entry.is_regular_file(ec);
    if (ec) return fail(Error::fromErrorCode(pathText(entry.path()), ec));
    if (folder) {
      if (auto inner = walk(entry.path(), rel + "/", plan); !inner) return inner;
    } else if (regular) {
      uintmax_t size = entry.file_size(ec);
      if (ec) return fail(Error::fromErrorCode(pathText(entry.path()), ec));
      plan.files.push_back(std::move(rel));
      plan.bytes += int64_t(size);
    }
  }
  return {};
}

}  // namespace

Result<SeedPlan> planSeed(const fs::path& root) {
  SeedPlan plan;
  if (auto walked = walk(root, "", plan); !walked) return fail(walked.error());
  return plan;
}

}  // namespace korval
