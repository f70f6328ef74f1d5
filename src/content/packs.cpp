/*
 * Decodes and checks a pack index, applies the path rule to pack manifests, and builds what a sync
 * needs from both. Parsing has two stages: the decoder checks JSON shapes, then the schema number
 * and each entry's id and manifest reference are checked, and the first failure refuses the whole
 * index. The path rule feeds manifest validation, validation guards the keep filter, and the
 * filter goes into the job plan, so a refused manifest yields no plan. Apart from the path set a
 * filter carries, nothing is kept between calls.
 */
#include "content/packs.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>

#include "base/text.h"
#include "base/url.h"
#include "content/docfields.h"
#include "content/urlref.h"

namespace korval {

namespace {

constexpr int64_t kPackIndexSchema = 1;
constexpr std::string_view kClientRootFiles[] = {"d3d9.dll", "dxgi.dll", "dxvk.conf"};

// The braced list runs all six reads, left to right, before the loop looks at a status, so the
// error returned belongs to the first bad member in that order. Errors carry the entry's position,
// such as packs[2].
Result<PackEntry> decodeEntry(const json& v, size_t index) {
  std::string at = fmt::format("packs[{}]", index);
  if (!v.is_object()) return fail(at + ": expected an object");
  PackEntry e;
  for (auto st :
       {readTextMember(v, "id", at, e.id), readTextMember(v, "name", at, e.name),
        readTextMember(v, "description", at, e.description), readIntMember(v, "size", at, e.size),
        readIntMember(v, "files", at, e.files), readTextMember(v, "manifest", at, e.manifest)})
    if (!st) return fail(st.error());
  return e;
}

Result<PackIndex> decodeIndex(std::string_view bytes) {
  auto doc = parseJSON(bytes);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("top level: expected an object");
  PackIndex idx;
  if (auto st = readIntMember(*doc, "schema", "", idx.schema); !st) return fail(st.error());
  const json* packs = memberFold(*doc, "packs");
  // A missing or null list gives an index with no packs rather than an error; any other value that
  // is not an array fails.
  if (!packs || packs->is_null()) return idx;
  if (!packs->is_array()) return fail("packs: expected an array");
  for (size_t i = 0; i < packs->size(); ++i) {
    auto e = decodeEntry((*packs)[i], i);
    if (!e) return fail(e.error());
    idx.packs.push_back(std::move(*e));
  }
  return idx;
}

Status checkEntry(const PackEntry& e, size_t index) {
  // Trimming serves the blank test alone. The id stays as written, so " a" and "a" remain
  // different ids when enabled packs are matched.
  if (trimSpace(e.id).empty()) return fail(fmt::format("pack {} has no id", index));
  if (trimSpace(e.manifest).empty())
    return fail(fmt::format("pack {} has no manifest url", quote(e.id)));
  // "hd/manifest.json" has neither scheme nor authority and passes, while "//other/manifest.json"
  // has no scheme but is refused for its authority.
  auto ref = parseUrlReference(e.manifest);
  if (!ref)
    return failWrap(fmt::format("pack {} has an unparseable manifest url", quote(e.id)),
                    ref.error());
  // Any authority counts as a host, even an empty one ("//"): it would leave the index's host.
  if (!ref->scheme.empty() || ref->hasAuthority)
    return fail(
        fmt::format("pack {} names an absolute manifest url ({}); a pack manifest must be "
                    "relative to the index",
                    quote(e.id), e.manifest));
  return {};
}

// Without the cast, a platform with signed char would see bytes from 0x80 up as negative, hence
// below 0x20, and refuse every non-ASCII UTF-8 name.
bool controlCharacter(char c) { return (unsigned char)c < 0x20 || c == 0x7F; }

bool segmentAllowed(std::string_view seg) {
  return !seg.empty() && seg != "." && seg != ".." && !seg.ends_with('.') && !seg.ends_with(' ');
}

}  // namespace

Result<PackIndex> parsePackIndex(std::string_view bytes) {
  // A body longer than 1,048,576 bytes loses its tail here; a shorter one passes through whole,
  // since substr clamps the length.
  auto idx = decodeIndex(bytes.substr(0, kPackIndexLimit));
  if (!idx) return failWrap("pack index is not valid JSON", idx.error());
  // Tested before the entries, so an index of another schema is reported by its number and not by
  // an entry rule it breaks.
  if (idx->schema != kPackIndexSchema)
    return fail(fmt::format("pack index schema {} is not {} — this launcher cannot read it",
                            idx->schema, kPackIndexSchema));
  for (size_t i = 0; i < idx->packs.size(); ++i)
    if (auto st = checkEntry(idx->packs[i], i); !st) return fail(st.error());
  return idx;
}

ordered_json packRow(const PackEntry& e, bool enabled, bool installed) {
  return ordered_json{{"id", e.id},        {"name", e.name},   {"description", e.description},
                      {"size", e.size},    {"files", e.files}, {"manifest", e.manifest},
                      {"enabled", enabled}, {"installed", installed}};
}

// "d3d9.dll" and "Data\a.mpq" pass. "Data" alone fails because it is a single segment outside the
// root list, and "data/a.mpq" fails because names are compared with letter case.
bool packPathAllowed(std::string_view path) {
  if (path.empty() || trimSpace(path) != path) return false;
  if (std::any_of(path.begin(), path.end(), controlCharacter) ||
      path.find(':') != std::string_view::npos)
    return false;
  // Backslashes must become slashes before the split. Otherwise "Data/..\..\x.dll" would give the
  // segments "Data" and "..\..\x.dll", and the second would pass the segment test although Windows
  // would climb out of the folder.
  auto segments = split(replaceAll(std::string(path), "\\", "/"), '/');
  if (!std::all_of(segments.begin(), segments.end(), segmentAllowed)) return false;
  if (segments.size() == 1)
    return std::find(std::begin(kClientRootFiles), std::end(kClientRootFiles), segments[0]) !=
           std::end(kClientRootFiles);
  return segments[0] == "Data";
}

Status validatePackManifest(const Manifest& m) {
  for (const auto& f : m.files)
    if (!packPathAllowed(f.path))
      return fail(
          fmt::format("pack manifest names {}, which is not one of the three approved "
                      "client-root files and is outside {} — refusing the whole pack",
                      quote(f.path), "Data/"));
  return {};
}

Result<KeepFilter> packKeepFilter(const Manifest& m) {
  if (auto st = validatePackManifest(m); !st) return fail(st.error());
  // The filter outlives this call and perhaps the manifest, so it owns copies of the paths; the
  // shared pointer lets copies of the filter use one set.
  auto paths = std::make_shared<std::set<std::string>>();
  for (const auto& f : m.files) paths->insert(f.path);
  // Membership is by exact text: a file whose path differs in letter case or slash direction from
  // the manifest's is not admitted.
  return KeepFilter([paths](const ManifestFile& f) {
    return packPathAllowed(f.path) && paths->contains(f.path);
  });
}

std::string packDisplayName(const PackEntry& e) {
  std::string name = trimSpace(e.name);
  return name.empty() ? e.id : name;
}

std::string packPhase(const PackEntry& e) { return "Checking " + packDisplayName(e); }

Result<std::string> packManifestURL(std::string_view indexURL, const PackEntry& e) {
  return resolveReference(indexURL, e.manifest);
}

Result<PackJobPlan> packJobPlan(std::string_view indexURL, const PackEntry& e, const Manifest& m) {
  // The filter comes first because building it validates the manifest, so a forbidden path is
  // reported before any trouble with the URL.
  auto keep = packKeepFilter(m);
  if (!keep) return fail(keep.error());
  auto source = packManifestURL(indexURL, e);
  if (!source) return fail(source.error());
  return PackJobPlan{std::move(*source), std::move(*keep)};
}

// With an index of a, b, c and enabled ids c, x, a, the result is packs a, c and gone x. A
// repeated enabled id does not select its pack twice, but a repeated id that is not listed appears
// in gone each time.
PackSelection selectEnabledPacks(const PackIndex& index,
                                 const std::vector<std::string>& enabledIds) {
  const std::set<std::string> enabled(enabledIds.begin(), enabledIds.end());
  PackSelection sel;
  std::set<std::string> listed;
  for (const auto& p : index.packs) {
    listed.insert(p.id);
    if (enabled.contains(p.id)) sel.packs.push_back(p);
  }
  for (const auto& id : enabledIds)
    if (!listed.contains(id)) sel.gone.push_back(id);
  return sel;
}

std::string packIndexFailedNote(const Error& err) {
  return "could not check content packs: " + err.text();
}

std::string packSkippedNote(const std::string& id, const Error& err) {
  return fmt::format("skipping content pack {}: {}", id, err.text());
}

std::string packGoneNote(const std::string& id) {
  return fmt::format(
      "content pack {} is enabled but is no longer in the index — nothing will sync "
      "it; untick it to remove its files",
      id);
}

}  // namespace korval
