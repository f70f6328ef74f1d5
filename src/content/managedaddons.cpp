/*
 * Reduces the paths of a manifest or a plan to add-on folders and asks launcherInstalled about
 * them. managedAddons turns the answers into a keep filter, while addonWorkSummary groups the
 * planned files by folder into a line of text.
 */
#include "content/managedaddons.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <set>

#include "base/text.h"
#include "content/addonbundle.h"

namespace korval {

ManagedAddons managedAddons(const Manifest& m,
                            const std::function<bool(const std::string& folder)>& launcherInstalled) {
  std::set<std::string> required = requiredAddons(m);
  std::set<std::string> installed, looked;
  for (const auto& f : m.files) {
    auto folder = addonFolder(f.path);
    // Required folders are skipped, so the two sets never overlap. The insert into looked lets an
    // optional folder with 200 files cost one launcherInstalled call.
    if (!folder || required.contains(*folder) || !looked.insert(*folder).second) continue;
    if (launcherInstalled(*folder)) installed.insert(*folder);
  }
  bool any = !installed.empty() || !required.empty();
  return {addonKeepFilter(installed, required), any, installed, required};
}

namespace {

struct FolderWork {
  int64_t files = 0, bytes = 0;
};

// "installing A, B (3 files, 1.2 KB)"
std::string workPart(std::string_view verb, const std::map<std::string, FolderWork>& folders) {
  FolderWork sum;
  std::vector<std::string> names;
  for (const auto& [name, w] : folders) {
    names.push_back(name);
    sum.files += w.files;
    sum.bytes += w.bytes;
  }
  return fmt::format("{} {} ({}, {})", verb, fmt::join(names, ", "), countOf(sum.files, "file"), humanBytes(sum.bytes));
}

}  // namespace

AddonWork addonWorkSummary(const Plan& plan,
                           const std::function<bool(const std::string& folder)>& launcherInstalled) {
  std::map<std::string, FolderWork> fresh, changed;
  for (const auto* list : {&plan.missing, &plan.outdated})
    for (const ManifestFile& f : *list) {
      auto folder = addonFolder(f.path);
      if (!folder) continue;
      // The split goes by folder, not by list: a missing file in a folder the launcher installed
      // counts as updating. The map creates a zeroed entry at a folder's first file.
      FolderWork& w = (launcherInstalled(*folder) ? changed : fresh)[*folder];
      ++w.files;
      w.bytes += f.size;
    }
  std::vector<std::string> parts;
  if (!fresh.empty()) parts.push_back(workPart("installing", fresh));
  if (!changed.empty()) parts.push_back(workPart("updating", changed));
  // With one part the join adds no separator, and with none the text is empty.
  return {fmt::format("{}", fmt::join(parts, "; ")), !changed.empty()};
}

}  // namespace korval
