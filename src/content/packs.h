// Content packs: optional sets of client files (patch archives under Data/, or a replacement
// Direct3D renderer) offered beside the client. A small index lists them, each pointing at its
// own manifest relative to the index:
//
//   {"schema": 1,
//    "packs": [{"id": "hd-textures", "name": "HD textures", "description": "…",
//               "size": 1234567, "files": 12, "manifest": "hd-textures/manifest.json"}]}
//
// A pack manifest is a third input beside the client and add-on manifests, so every one of
// its paths must pass the pack path rule before anything is downloaded or deleted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "sync/manifest.h"
#include "sync/plan.h"

namespace korval {

// The index body is read up to here; a longer one is cut and fails to parse.
inline constexpr size_t kPackIndexLimit = 1u << 20;

struct PackEntry {
  std::string id;           // never blank; compared exactly
  std::string name;         // display name, also in log lines and the phase text
  std::string description;  // display only
  int64_t size = 0;         // total bytes, display only
  int64_t files = 0;        // number of files, display only
  std::string manifest;     // relative to the index: no scheme, no host
};

struct PackIndex {
  int64_t schema = 0;            // 1
  std::vector<PackEntry> packs;  // display order
};

Result<PackIndex> parsePackIndex(std::string_view bytes);

// One row of the pack list: the entry's members plus "enabled" (the player ticked it) and
// "installed" (files of it are in the client folder, by the record of delivered files).
ordered_json packRow(const PackEntry& entry, bool enabled, bool installed);

// The only paths a pack may name: "d3d9.dll", "dxgi.dll" or "dxvk.conf" alone, or a path of
// two or more segments under "Data" ("\" read as "/"), with no blank, "." or ".." segment and
// no surrounding white space. Also refused, because Windows would read them as something
// else: a control character, a ":", and a segment ending in "." or " " (Windows drops those,
// so ".. " would mean "..").
bool packPathAllowed(std::string_view path);

// The first path that breaks the rule refuses the whole manifest.
Status validatePackManifest(const Manifest& m);

// Admits exactly the manifest's own (allowed) paths; the manifest's error when it is refused.
Result<KeepFilter> packKeepFilter(const Manifest& m);

// The pack's name for people (log lines, replies): the name trimmed, or the id when it is blank.
std::string packDisplayName(const PackEntry& entry);

// The phase shown while a pack is checked: "Checking " + its display name.
std::string packPhase(const PackEntry& entry);

// The pack manifest's URL: the entry's reference resolved against the index URL.
Result<std::string> packManifestURL(std::string_view indexURL, const PackEntry& entry);

// What a sync of one pack needs once its manifest is at hand: where its files come from and
// which of them may be touched.
struct PackJobPlan {
  std::string source;  // the pack manifest's URL
  KeepFilter keep;
};
Result<PackJobPlan> packJobPlan(std::string_view indexURL, const PackEntry& entry,
                                const Manifest& m);

// Which packs the install, repair and channel-switch legs sync: the enabled packs the index
// lists (index order), and the enabled ids it no longer lists (configuration order).
struct PackSelection {
  std::vector<PackEntry> packs;
  std::vector<std::string> gone;
};
PackSelection selectEnabledPacks(const PackIndex& index,
                                 const std::vector<std::string>& enabledIds);

// The log lines of the enabled-pack leg.
std::string packIndexFailedNote(const Error& err);  // the index could not be read
std::string packSkippedNote(const std::string& id, const Error& err);  // one pack failed
std::string packGoneNote(const std::string& id);                       // enabled, no longer listed

}  // namespace korval
