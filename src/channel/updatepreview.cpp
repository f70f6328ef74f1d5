/*
 * Builds the rows of the update panel by planning the current build against the disk and comparing
 * each row with the live build. previewUpdate collects the planned files first, then the
 * up-to-date ones whose live version differs, and rowFor fills in each row. The finished list is
 * sorted by planRank and counted, and to_json writes a row for the page.
 */
#include "channel/updatepreview.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "base/text.h"
#include "sync/plan.h"

namespace korval {

namespace fs = std::filesystem;

namespace {

using LiveIndex = std::map<std::string, const ManifestFile*>;

// The index points into live's file list, so it must not outlive that manifest or be used after
// the list changes. When two paths differ only in case, emplace keeps the first.
LiveIndex indexByLowerPath(const std::optional<Manifest>& live) {
  LiveIndex index;
  if (live)
    for (const auto& f : live->files) index.emplace(toLower(f.path), &f);
  return index;
}

// Whether the file on disk is the live version: by size where the two builds differ in size,
// else by checksum.
bool diskIsLive(const SyncTarget& target, const ManifestFile& current, const ManifestFile& live) {
  auto path = target.pathOf(current.path);
  if (!path) return false;
  std::error_code ec;
  auto size = fs::file_size(*path, ec);
  if (ec) return false;
  if (live.size != current.size) return int64_t(size) == live.size;
  // Without a published checksum nothing can prove a match, so the answer is no and the file is
  // not hashed.
  if (live.sha256.empty()) return false;
  auto hash = hashFile(*path);
  return hash && *hash == live.sha256;
}

PlanRow rowFor(const SyncTarget& target, const Manifest& current, const ManifestFile& f, const LiveIndex& live,
               const Plan& plan, bool missing, bool differs) {
  PlanRow row{.path = f.path, .size = f.size, .missing = missing, .differs = differs};
  if (differs) row.reason = plan.reason(f.path);
  // Returns before the live lookup, so hasLive stays false: planRank groups the row with files the
  // live build lacks, and it is not counted as swappable.
  if (current.rendererManaged && toLower(f.path) == "realm.dll") {
    row.rendererManaged = true;
    return row;
  }
  auto it = live.find(toLower(f.path));
  if (it == live.end()) return row;
  const ManifestFile& l = *it->second;
  row.hasLive = true;
  row.liveSize = l.size;
  row.liveSame = l.sha256 == f.sha256;
  // The disk is consulted only when there is a file to look at and two versions to tell apart,
  // which avoids needless hashing.
  if (!row.missing && !row.liveSame) row.onLive = diskIsLive(target, f, l);
  return row;
}

}  // namespace

void to_json(ordered_json& j, const PlanRow& row) {
  j = ordered_json::object();
  if (row.rendererManaged) j["renderer_managed"] = true;
  j["path"] = row.path;
  j["size"] = row.size;
  j["reason"] = row.reason;
  j["missing"] = row.missing;
  j["has_live"] = row.hasLive;
  j["live_size"] = row.liveSize;
  j["live_same"] = row.liveSame;
  j["on_live"] = row.onLive;
  j["differs"] = row.differs;
}

int planRank(const PlanRow& row) {
  // A planned file that the live build lacks gets 0 + 1 = 1; an up-to-date file whose live version
  // differs gets 4 + 0 = 4. Groups stop at 2, so the step of 4 keeps planned rows ahead of the
  // others.
  int group = !row.hasLive ? 1 : row.liveSame ? 2 : 0;
  return (row.differs ? 0 : 4) + group;
}

Result<UpdatePreview> previewUpdate(const SyncTarget& target, const Manifest& current,
                                    const std::optional<Manifest>& live) {
  auto plan = buildPlan(target, current, false);
  if (!plan) return std::unexpected(plan.error());
  LiveIndex liveIndex = indexByLowerPath(live);

  UpdatePreview preview{.version = current.version, .total = plan->totalSize};
  // Lower-case paths already listed, so the pass over the whole manifest below does not add a
  // planned file twice.
  std::set<std::string> planned;
  auto add = [&](const ManifestFile& f, bool missing, bool differs) {
    preview.files.push_back(rowFor(target, current, f, liveIndex, *plan, missing, differs));
  };
  for (const auto& f : plan->missing) {
    planned.insert(toLower(f.path));
    add(f, true, true);
  }
  for (const auto& f : plan->outdated) {
    planned.insert(toLower(f.path));
    add(f, false, true);
  }
  // Up-to-date files get a row only when the live build has another version to offer; without a
  // live manifest the list is just the plan.
  if (!liveIndex.empty())
    for (const auto& f : current.files) {
      if (planned.contains(toLower(f.path))) continue;
      auto it = liveIndex.find(toLower(f.path));
      if (it != liveIndex.end() && it->second->sha256 != f.sha256) add(f, false, false);
    }

  std::stable_sort(preview.files.begin(), preview.files.end(), [](const PlanRow& a, const PlanRow& b) {
    int ra = planRank(a), rb = planRank(b);
    return ra != rb ? ra < rb : a.path < b.path;
  });
  for (const auto& row : preview.files) {
    preview.outdated += row.differs;
    // Independent of differs: a planned row with another live version counts in both totals.
    preview.swappable += row.hasLive && !row.liveSame;
  }
  return preview;
}

}  // namespace korval
