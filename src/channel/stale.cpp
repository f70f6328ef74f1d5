/*
 * Finds the files that one build listed and the next one does not, and removes them from the
 * client folder. manifestPaths yields the kind of list staleAfterSwitch takes as the old side, and
 * its result is what removeStale is meant to walk. removeStale sorts the outcome into removed and
 * kept, and keptNote words the kept ones for the log, shortened by capNames.
 */
#include "channel/stale.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "base/beneath.h"
#include "base/client_path.h"
#include "base/log.h"
#include "base/text.h"
#include "sync/delivered_files.h"

namespace korval {

namespace {

// For comparing only: "Data\A.MPQ" and "data/a.mpq" become equal, while results keep the spelling
// of the old list.
std::string comparedForm(const std::string& path) { return toLower(replaceAll(path, "\\", "/")); }

}  // namespace

std::vector<std::string> manifestPaths(const Manifest& m) {
  std::vector<std::string> paths;
  for (const auto& f : m.files) paths.push_back(f.path);
  return paths;
}

std::vector<std::string> staleAfterSwitch(const std::vector<std::string>& oldPaths, const Manifest& next) {
  std::set<std::string> kept;
  for (const auto& f : next.files) kept.insert(comparedForm(f.path));
  std::vector<std::string> stale;
  for (const auto& p : oldPaths)
    if (!kept.contains(comparedForm(p))) stale.push_back(p);
  std::sort(stale.begin(), stale.end());
  return stale;
}

Removal removeStale(DeliveryRecord& record, const std::filesystem::path& clientDir,
                    const std::vector<std::string>& paths) {
  Removal out;
  for (const auto& p : paths) {
    if (auto at = pathInside(clientDir.string(), p); !at) {
      logf("  skipped {} — {}", p, at.error().text());
      continue;
    }
    auto removed = removeDelivered(record, clientDir.string(), p);
    if (!removed) {
      out.result = failWrap("could not remove " + p, removed.error());
      // Leaves the loop rather than the function, so the record is still saved with the removals
      // made so far.
      break;
    }
    if (*removed == RemoveOutcome::Removed) out.removed.push_back(p);
    if (*removed == RemoveOutcome::Kept) out.kept.push_back(p);
  }
  // A failed save is only logged; out.result speaks for the removals alone.
  if (auto saved = record.save(); !saved) logf("  {}", saved.error().text());
  return out;
}

std::string keptNote(const std::vector<std::string>& kept) {
  if (kept.empty()) return {};
  return fmt::format("  left {} in place that the launcher did not put there (or that changed since): {}",
                     countOf(int64_t(kept.size()), "file"), fmt::join(capNames(kept, 8), ", "));
}

std::vector<std::string> capNames(const std::vector<std::string>& names, size_t limit) {
  if (names.size() <= limit) return names;
  std::vector<std::string> out(names.begin(), names.begin() + std::ptrdiff_t(limit));
  // With 10 names and a limit of 8 the result has 9 entries: eight names and one line for the
  // other 2.
  out.push_back("… and " + countOf(int64_t(names.size() - limit), "file") + " more");
  return out;
}

}  // namespace korval
