/*
 * Checks a pack's paths against the client manifest, the delivery record and the disk, in that
 * order. A hit in the first two refuses the whole pack, while a file on disk only joins the list
 * of the player's files. notAgreed narrows such a list to the unconfirmed paths, and
 * playerFilesNote words the refusal. Nothing here changes a file or the record.
 */
#include "content/packclaims.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>

#include "base/text.h"
#include "sync/delivered_files.h"
#include "sync/plan.h"

namespace korval {

namespace {

namespace fs = std::filesystem;

// Makes "Data\A.txt" and "data/a.txt" compare as one path.
std::string comparedForm(const std::string& path) { return toLower(replaceAll(path, "\\", "/")); }

// How a refusal names the source that owns a path.
std::string sourceName(const std::string& source) {
  if (source == kClientSource) return "the game client";
  if (source == kRendererSource) return "the developer renderer";
  // The number given to substr is the prefix length: "addon:Foo" gives "Foo".
  if (source.starts_with("addon:")) return "the add-on " + source.substr(6);
  if (source.starts_with("pack:")) return "the content pack " + source.substr(5);
  return source;
}

Error claimed(const std::string& path, const std::string& owner) {
  return Error(fmt::format("pack manifest names {}, which {} delivers — refusing the whole pack", quote(path),
                           sourceName(owner)));
}

// A file with exactly the bytes the pack publishes for its path (a pack ticked before the
// launcher kept its record): replacing it loses nothing of the player's.
bool holdsPublishedBytes(const fs::path& at, const ManifestFile& f) {
  std::error_code ec;
  // Without a published hash nothing can be proved, so the file counts as the player's. The size
  // is compared next, which spares hashing files that cannot match.
  if (!fs::is_regular_file(fs::symlink_status(at, ec)) || f.sha256.empty()) return false;
  auto size = fs::file_size(at, ec);
  if (ec || int64_t(size) != f.size) return false;
  auto digest = hashFile(at);
  return digest && equalFold(*digest, trimSpace(f.sha256));
}

}  // namespace

Result<std::vector<std::string>> packClaims(const Config& cfg, const PackEntry& entry, const Manifest& pack,
                                            const Manifest* client) {
  // Stays empty when client is null; the delivery record is then the only check on other sources.
  std::set<std::string> clientPaths;
  if (client)
    for (const auto& f : client->files) clientPaths.insert(comparedForm(f.path));
  const std::string dir = cfg.clientDir(), own = deliveredByPack(entry.id);
  const DeliveryRecord& record = cfg.delivery();
  std::vector<std::string> players;
  for (const auto& f : pack.files) {
    if (clientPaths.contains(comparedForm(f.path))) return fail(claimed(f.path, std::string(kClientSource)));
    auto owner = record.find(dir, f.path);
    // A record naming this same pack is no conflict.
    if (owner && owner->source != own) return fail(claimed(f.path, owner->source));
    auto at = cfg.clientPath(f.path);
    if (!at) return fail(at.error());
    std::error_code ec;
    // An unrecorded file is the player's unless it holds the published bytes. For a file recorded
    // to this pack only deliveredUnchanged counts, and the published bytes are not consulted.
    if (fs::exists(fs::symlink_status(*at, ec)) && !deliveredUnchanged(record, dir, f.path, own) &&
        !(!owner && holdsPublishedBytes(*at, f)))
      players.push_back(f.path);
  }
  return players;
}

std::string playerFilesNote(const PackEntry& entry, const std::vector<std::string>& paths) {
  return fmt::format("{} would replace your own {} — tick it again and confirm to keep yours in the backup folder",
                     packDisplayName(entry), fmt::join(paths, ", "));
}

// Paths are compared exactly, without comparedForm, so agreed must spell them as wanted does. The
// order of wanted is kept.
std::vector<std::string> notAgreed(const std::vector<std::string>& wanted, const std::set<std::string>& agreed) {
  std::vector<std::string> out;
  for (const auto& p : wanted)
    if (!agreed.contains(p)) out.push_back(p);
  return out;
}

}  // namespace korval
