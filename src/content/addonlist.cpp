/*
 * Builds the rows of the add-on panel from the manifest, the add-on descriptions and the client
 * folder. buildAddonList collects one entry per optional folder, and groupAddons merges the
 * entries that dependencies link. orphanedAddons gets the same ungrouped entries and the required
 * set, so that it can leave the bundle's folders out of the player's own. The remaining functions
 * guard names and paths: isAddonName decides what addonDir accepts, and readAddonTOC reads a
 * bounded part of a file.
 */
#include "content/addonlist.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "base/text.h"
#include "content/addonbundle.h"
#include "content/toctext.h"

namespace korval {

namespace {

namespace fs = std::filesystem;

// Parent links of the union-find; find points every visited name straight at its root.
class DisjointSets {
 public:
  // A name without a parent is its own root. The first loop climbs to the root and the second
  // relinks the names on the way: with a under b and b under c, find(a) returns c and leaves a
  // directly under c.
  std::string find(const std::string& name) {
    std::string root = name;
    while (parent_.contains(root) && parent_[root] != root) root = parent_[root];
    for (std::string at = name; at != root;) {
      std::string next = parent_[at];
      parent_[at] = root;
      at = next;
    }
    return root;
  }
  // from must be a root and to must lie in another set. Linking a name that already has a parent
  // would cut it off from its old set, and linking within one set could form a cycle on which find
  // never ends. groupAddons keeps this by passing two different roots.
  void link(const std::string& from, const std::string& to) { parent_[from] = to; }

 private:
  std::map<std::string, std::string> parent_;
};

// Dependencies of name that are folders of the list.
std::vector<std::string> listedDeps(const std::map<std::string, AddonEntry>& entries,
                                    const std::string& name) {
  std::vector<std::string> deps;
  // name must be a key of entries, as at() throws otherwise; a dependency that is no key is passed
  // over.
  for (const auto& dep : entries.at(name).meta.deps)
    if (entries.contains(dep)) deps.push_back(dep);
  return deps;
}

// The most depended-upon member; on a tie the shorter name, then the earlier one.
std::string headOf(const std::vector<std::string>& members,
                   const std::map<std::string, int>& count) {
  auto countOf = [&](const std::string& n) {
    auto it = count.find(n);
    return it == count.end() ? 0 : it->second;
  };
  // members must not be empty. Both comparisons are strict, so on a full tie the earlier member
  // stays head, which is the first in byte order because groupAddons receives sorted names.
  std::string head = members.front();
  for (const auto& m : members) {
    int c = countOf(m), h = countOf(head);
    if (c > h || (c == h && m.size() < head.size())) head = m;
  }
  return head;
}

// Title, notes and category come from the head alone, while files, bytes and clashes are gathered
// from every member. The dependencies are not copied, since members and includes already describe
// the group.
AddonEntry groupRow(const std::map<std::string, AddonEntry>& entries,
                    const std::vector<std::string>& members, const std::string& head) {
  const AddonEntry& h = entries.at(head);
  AddonEntry row;
  row.name = head;
  row.meta.title = h.meta.title;
  row.meta.notes = h.meta.notes;
  row.meta.category = h.meta.category.empty() ? "Other" : h.meta.category;
  for (const auto& m : members) {
    const AddonEntry& e = entries.at(m);
    row.files += e.files;
    row.bytes += e.bytes;
    // The row starts as installed, so a single member that is not installed turns the whole group
    // to false.
    row.installed = row.installed && e.installed;
    if (m != head) row.includes.push_back(m);
    row.clash.insert(row.clash.end(), e.clash.begin(), e.clash.end());
  }
  row.members = members;
  return row;
}

void sortByLowerName(std::vector<AddonEntry>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const AddonEntry& a, const AddonEntry& b) {
    return toLower(a.name) < toLower(b.name);
  });
}

// Files under dir at every depth and their total size; unreadable entries are skipped.
void measureTree(const fs::path& dir, AddonEntry& row) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code statErr;
    // symlink_status looks at the link itself, so a link counts as one file and adds no bytes,
    // whatever it points to.
    auto st = it->symlink_status(statErr);
    if (statErr || fs::is_directory(st)) continue;
    row.files += 1;
    if (fs::is_regular_file(st)) {
      auto size = it->file_size(statErr);
      // A file whose size cannot be read has already been counted and only its bytes are left out.
      if (!statErr) row.bytes += int64_t(size);
    }
  }
}

bool hasControlCharacter(std::string_view s) {
  // Without the cast, the bytes of non-ASCII UTF-8 characters would be negative where char is
  // signed, and would pass for control characters.
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; });
}

}  // namespace

void to_json(ordered_json& j, const AddonEntry& e) {
  j = ordered_json::object();
  j["name"] = e.name;
  j["files"] = e.files;
  j["bytes"] = e.bytes;
  j["installed"] = e.installed;
  if (!e.meta.deps.empty()) j["deps"] = e.meta.deps;
  if (!e.members.empty()) j["members"] = e.members;
  if (!e.includes.empty()) j["includes"] = e.includes;
  if (!e.meta.title.empty()) j["title"] = e.meta.title;
  if (!e.meta.notes.empty()) j["notes"] = e.meta.notes;
  if (!e.meta.category.empty()) j["category"] = e.meta.category;
  if (!e.clash.empty()) j["clash"] = e.clash;
}

std::vector<AddonEntry> groupAddons(const std::map<std::string, AddonEntry>& entries,
                                    const std::vector<std::string>& names) {
  DisjointSets sets;
  std::map<std::string, int> dependedOn;
  // All links are made before any group is read, because a later dependency can still join two
  // sets. If A and B both depend on Lib, A and then B are linked under Lib and Lib is counted
  // twice, so the three form one row headed by Lib.
  for (const auto& name : names) {
    for (const auto& dep : listedDeps(entries, name)) {
      std::string a = sets.find(name), b = sets.find(dep);
      if (a != b) sets.link(a, b);
      dependedOn[dep] += 1;
    }
  }
  std::vector<std::string> roots;
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& name : names) {
    std::string root = sets.find(name);
    // roots remembers the order in which groups first appear, so rows whose lower-cased names are
    // equal keep that order through the stable sort.
    if (!groups.contains(root)) roots.push_back(root);
    groups[root].push_back(name);
  }
  std::vector<AddonEntry> rows;
  for (const auto& root : roots) {
    const auto& members = groups[root];
    rows.push_back(groupRow(entries, members, headOf(members, dependedOn)));
  }
  sortByLowerName(rows);
  return rows;
}

AddonList buildAddonList(const Manifest& m, const std::map<std::string, AddonMeta>& meta,
                         const AddonFolders& folders, const fs::path& addonsDir) {
  const std::set<std::string> required = requiredAddons(m);
  std::map<std::string, AddonEntry> rows;
  std::vector<std::string> names;
  for (const auto& f : m.files) {
    auto folder = addonFolder(f.path);
    if (!folder || required.contains(*folder)) continue;
    auto [it, added] = rows.try_emplace(*folder);
    AddonEntry& row = it->second;
    // What concerns the folder as a whole is asked once, at its first file; the counts and the
    // check on disk below run for every file. installed starts true and is only ever cleared, so
    // one missing file is enough.
    if (added) {
      row.name = *folder;
      if (auto found = meta.find(*folder); found != meta.end()) row.meta = found->second;
      names.push_back(*folder);
      if (!folders.launcherInstalled(*folder)) row.installed = false;
      if (folders.playersOwn(*folder)) row.clash.push_back(*folder);
    }
    row.files += 1;
    row.bytes += f.size;
    if (!folders.exists(f.path)) row.installed = false;
  }
  // The names arrive in manifest order, and groupAddons needs them sorted for its rule on ties and
  // the order of members.
  std::sort(names.begin(), names.end());
  return {groupAddons(rows, names), orphanedAddons(addonsDir, rows, required)};
}

std::vector<AddonEntry> orphanedAddons(const fs::path& addonsDir,
                                       const std::map<std::string, AddonEntry>& entries,
                                       const std::set<std::string>& required) {
  std::vector<AddonEntry> rows;
  std::error_code ec;
  fs::directory_iterator it(addonsDir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code statErr;
    if (!it->is_directory(statErr) || it->is_symlink(statErr)) continue;
    std::string name = it->path().filename().string();
    // Names are compared exactly here, so a folder that differs from a bundle folder only in case
    // is listed as the player's own.
    if (name.starts_with("Blizzard_") || entries.contains(name) || required.contains(name))
      continue;
    AddonEntry row;
    row.name = name;
    measureTree(it->path(), row);
    if (auto toc = readAddonTOC(addonsDir, name)) applyTOC(row.meta, *toc);
    rows.push_back(std::move(row));
  }
  sortByLowerName(rows);
  return rows;
}

std::optional<std::string> readAddonTOC(const fs::path& addonsDir, std::string_view name) {
  fs::path path = addonsDir / std::string(name) / (std::string(name) + ".toc");
  std::error_code ec;
  // Only a regular file: a pipe or device under that name would block or never end.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kTOCLimit, '\0');
  // A file shorter than the limit sets the end and fail flags, which is normal here; only bad()
  // means a read error. gcount gives the bytes that arrived, and a longer file is cut at the
  // limit.
  in.read(bytes.data(), std::streamsize(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

std::string addonClashNote(const std::string& folder) {
  return fmt::format("Interface/AddOns/{} is a folder of your own, not one the launcher installed — it was left "
                     "alone. Rename or move it to install the realm's {}.",
                     folder, folder);
}

bool isAddonName(std::string_view name) {
  // The colon is refused because on Windows it can introduce a drive or an alternate data stream.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos && !hasControlCharacter(name);
}

Result<fs::path> addonDir(const fs::path& clientDir, std::string_view name) {
  // Trimming comes before the check, so that a name like " .. " is judged as the ".." it would
  // become in the path.
  std::string n = trimSpace(name);
  if (!isAddonName(n)) return fail(quote(n) + " is not an add-on name");
  // Without a folder the path would land in whatever the working directory is.
  if (trimSpace(clientDir.string()).empty()) return fail("no install folder is configured");
  return clientDir / "Interface" / "AddOns" / n;
}

}  // namespace korval
