// The add-on bundle's file rules: which manifest paths belong to an add-on folder, which
// folders are required (kept in sync by the launcher itself) and which optional ones a sync
// may touch. A bundle is a Manifest whose files lie under Interface/AddOns/<folder>/...
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content/toc.h"
#include "sync/downloader.h"
#include "sync/manifest.h"
#include "sync/plan.h"

namespace korval {

inline constexpr std::string_view kAddonsPrefix = "Interface/AddOns/";

// The add-on folder of a manifest path: with "\" read as "/", the path must begin with
// "Interface/AddOns/" (exact case) and go on with "<folder>/". Interface/AddOns/Foo/x.lua and
// Interface\AddOns\Foo\x.lua give Foo; Interface/AddOns/Foo.toc and Data/x.mpq give none, and
// so does a path with a "." or ".." part anywhere (it would not stay in the add-on's folder).
std::optional<std::string> addonFolder(std::string_view path);

// Folders none of whose files is optional.
std::set<std::string> requiredAddons(const Manifest& m);

// Admits the files of the selected and the required folders; never a file outside
// Interface/AddOns/<folder>/.
KeepFilter addonKeepFilter(std::set<std::string> selected, std::set<std::string> required);

// An add-on sync leg of the bundle: the selected and the required folders, each file filed in
// the delivery record under its folder ("addon:<folder>"). Files of required folders replace
// what stands under their paths (the realm needs them); files of the others replace only what
// the launcher delivered there unchanged.
SyncJob addonSyncJob(std::string source, std::shared_ptr<const Manifest> bundle, std::set<std::string> selected,
                     std::set<std::string> required, bool deep);

// The bundle's TOC file of one folder: Interface/AddOns/<folder>/<folder>.toc, the name
// compared without regard to case.
struct AddonTOCRef {
  std::string folder;
  ManifestFile file;
};

// One reference per folder that has a TOC file, in manifest order (the first match counts).
std::vector<AddonTOCRef> addonTOCRefs(const Manifest& m);

// Drops every dependency on a folder the bundle does not describe (order kept; exact names).
void keepKnownDeps(std::map<std::string, AddonMeta>& meta, const std::set<std::string>& known);

}  // namespace korval
