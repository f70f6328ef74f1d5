// The add-on panel's list: the optional add-ons of the bundle, grouped so that an add-on and
// the add-ons it depends on form one row, and the player's own add-ons found beside them.
// Required add-ons never appear; the launcher keeps them in sync by itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "content/toc.h"
#include "sync/manifest.h"

namespace korval {

// One row. JSON: name, files, bytes, installed, deps, members, includes, title, notes,
// category; the lists and texts are left out when empty.
struct AddonEntry {
  std::string name;       // folder; for a group, the folder of its head
  int64_t files = 0;      // bundle rows: files in the manifest; the player's rows: on disk
  int64_t bytes = 0;      // same basis as files
  bool installed = true;  // bundle rows: the launcher installed every member, all files on disk
  AddonMeta meta;         // title, notes, category; deps only on per-folder and player rows
  std::vector<std::string> members;   // every folder of a group, head included, byte order
  std::vector<std::string> includes;  // the members other than the head
  // Bundle rows: members whose name a folder of the player's own already has in
  // Interface/AddOns. The launcher leaves such a folder alone and says so; the player decides.
  std::vector<std::string> clash;
};
void to_json(ordered_json& j, const AddonEntry& e);

struct AddonList {
  std::vector<AddonEntry> addons;    // grouped bundle rows
  std::vector<AddonEntry> orphaned;  // the player's own add-ons (null in JSON when empty)
};

// What the list asks of the client folder.
struct AddonFolders {
  // A manifest path exists in the client folder (false when it cannot be placed there).
  std::function<bool(const std::string& manifestPath)> exists;
  // The launcher installed the add-on folder (the delivery record lists it).
  std::function<bool(const std::string& folder)> launcherInstalled;
  // A folder of that name is there that the launcher did not install: the player's own.
  std::function<bool(const std::string& folder)> playersOwn;
};

// Rows for the bundle's optional folders, grouped, and the player's own add-ons found in
// addonsDir (the client's Interface/AddOns).
AddonList buildAddonList(const Manifest& m, const std::map<std::string, AddonMeta>& meta,
                         const AddonFolders& folders, const std::filesystem::path& addonsDir);

// The refusal of installing a bundle add-on over the player's own folder of that name.
std::string addonClashNote(const std::string& folder);

// Joins the folders linked by dependencies (a union-find over entries' keys; dependencies on
// folders that are not keys join nothing). Each group is headed by its most depended-upon
// member, the shortest name on a tie, the first in byte order after that. names is the sorted
// list of entries' keys. Rows are sorted by lower-cased name.
std::vector<AddonEntry> groupAddons(const std::map<std::string, AddonEntry>& entries,
                                    const std::vector<std::string>& names);

// The folders of addonsDir that are neither the game's own (Blizzard_*), nor in entries, nor
// required, measured on disk and described by their own TOC; sorted by lower-cased name.
// None when the folder cannot be read. Links are not followed.
std::vector<AddonEntry> orphanedAddons(const std::filesystem::path& addonsDir,
                                       const std::map<std::string, AddonEntry>& entries,
                                       const std::set<std::string>& required);

// The installed copy of an add-on's TOC (<addonsDir>/<name>/<name>.toc), at most the TOC limit;
// none when it is not a readable regular file.
std::optional<std::string> readAddonTOC(const std::filesystem::path& addonsDir,
                                        std::string_view name);

// Whether name can be an add-on folder: not empty, "." or "..", without "/", "\", ":" or a
// control character.
bool isAddonName(std::string_view name);

// The folder of the add-on called name inside clientDir's Interface/AddOns. The name is
// trimmed; an empty one, "." or "..", and one with "/", "\", ":" or a control character are
// refused with "<quoted name> is not an add-on name" so no name reaches outside that folder.
Result<std::filesystem::path> addonDir(const std::filesystem::path& clientDir,
                                       std::string_view name);

}  // namespace korval
