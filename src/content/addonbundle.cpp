/*
 * Maps manifest paths to add-on folders and builds the filters of an add-on sync from that.
 * addonFolder is the test the rest depends on: a path it refuses counts for no folder, passes no
 * keep filter and yields no TOC reference. requiredAddons supplies the set that a caller can hand
 * to addonSyncJob, which combines it with the player's selection.
 */
#include "content/addonbundle.h"

#include <algorithm>

#include "base/text.h"

namespace korval {

std::optional<std::string> addonFolder(std::string_view path) {
  std::string p = replaceAll(std::string(path), "\\", "/");
  if (!p.starts_with(kAddonsPrefix)) return std::nullopt;
  std::string_view rest = std::string_view(p).substr(kAddonsPrefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  // A "." or ".." anywhere would let a bundle entry land outside its add-on's folder
  // (Interface/AddOns/Foo/../../../Wow.exe), so such a path belongs to no add-on.
  for (const auto& part : split(rest, '/'))
    if (part == "." || part == "..") return std::nullopt;
  return std::string(rest.substr(0, slash));
}

std::set<std::string> requiredAddons(const Manifest& m) {
  std::set<std::string> all, optional;
  for (const auto& f : m.files) {
    auto folder = addonFolder(f.path);
    if (!folder) continue;
    all.insert(*folder);
    if (f.optional) optional.insert(*folder);
  }
  std::set<std::string> required;
  // One optional file makes its whole folder optional: if Foo has ten files and one is optional,
  // Foo is in both sets and drops out. set_difference needs sorted input, which std::set provides.
  std::set_difference(all.begin(), all.end(), optional.begin(), optional.end(),
                      std::inserter(required, required.end()));
  return required;
}

KeepFilter addonKeepFilter(std::set<std::string> selected, std::set<std::string> required) {
  // The lambda owns both sets, because the filter is kept in a job and used after this call has
  // returned.
  return [selected = std::move(selected), required = std::move(required)](const ManifestFile& f) {
    auto folder = addonFolder(f.path);
    return folder && (selected.contains(*folder) || required.contains(*folder));
  };
}

SyncJob addonSyncJob(std::string source, std::shared_ptr<const Manifest> bundle, std::set<std::string> selected,
                     std::set<std::string> required, bool deep) {
  SyncJob job;
  job.source = std::move(source);
  job.manifest = std::move(bundle);
  job.deep = deep;
  // This line must copy required before the next one moves it away. With nothing selected, the
  // filter admits the required folders alone.
  job.required = addonKeepFilter({}, required);
  job.keep = addonKeepFilter(std::move(selected), std::move(required));
  job.deliveredBy = [](const ManifestFile& f) { return deliveredByAddon(addonFolder(f.path).value_or("")); };
  return job;
}

std::vector<AddonTOCRef> addonTOCRefs(const Manifest& m) {
  std::vector<AddonTOCRef> refs;
  std::set<std::string> taken;
  for (const auto& f : m.files) {
    auto folder = addonFolder(f.path);
    if (!folder || taken.contains(*folder)) continue;
    // The whole path is compared, so Interface/AddOns/Foo/libs/Foo.toc does not count as the TOC
    // of Foo.
    std::string want = toLower(std::string(kAddonsPrefix) + *folder + "/" + *folder + ".toc");
    if (toLower(replaceAll(f.path, "\\", "/")) != want) continue;
    taken.insert(*folder);
    refs.push_back({*folder, f});
  }
  return refs;
}

void keepKnownDeps(std::map<std::string, AddonMeta>& meta, const std::set<std::string>& known) {
  for (auto& [folder, m] : meta)
    std::erase_if(m.deps, [&](const std::string& dep) { return !known.contains(dep); });
}

}  // namespace korval
