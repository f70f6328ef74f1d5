/*
 * Points the add-on source at the new channel's list and removes the add-on files that only the
 * old channel's list named. switchAddonChannel retargets first, then needs both lists before it
 * deletes anything; if either cannot be had, it logs why and stops. Afterwards it works from what
 * was really removed: those paths are forgotten in the config, their emptied folders are pruned,
 * and the config is saved once.
 */
#include "channel/addonswitch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "base/log.h"
#include "base/probe.h"
#include "base/text.h"
#include "channel/stale.h"
#include "content/addonbundle.h"
#include "content/addonlist.h"

namespace korval {

namespace fs = std::filesystem;

namespace {

// The list to compare against: the target's own, else (when the target has none) the live one.
Result<Manifest> targetList(const Config& cfg, const std::string& target) {
  std::string url = cfg.addonManifestURLFor(target), live = cfg.addonManifestURLFor("live");
  std::string name = channelDisplayName(target);
  auto list = fetchManifest(url);
  if (list) return list;
  // When the target's address is the live one, there is no other list to fall back on.
  if (url == live) {
    logf("  could not read the {} add-on list ({}) — no add-ons were removed", name, list.error().text());
    return list;
  }
  auto liveList = fetchManifest(live);
  if (!liveList) {
    logf("  could not read either add-on list ({}) — no add-ons were removed", liveList.error().text());
    return liveList;
  }
  logf("  no add-on list is published for the {} channel — comparing against the live one", name);
  return liveList;
}

// The add-on's folder, when no folder on the way to it from the client folder is a link.
std::optional<fs::path> ownAddonFolder(const fs::path& clientDir, const std::string& name) {
  auto dir = addonDir(clientDir, name);
  if (!dir) return std::nullopt;
  std::error_code ec;
  // Each step from the client folder down is tested, because a link in the middle would lead the
  // pruning out of the client folder even if the last folder is a real one. The client folder
  // itself may be a link.
  for (fs::path at = clientDir; const auto& part : dir->lexically_relative(clientDir)) {
    at /= part;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return std::nullopt;
  }
  return *dir;
}

}  // namespace

std::vector<std::string> staleAddonPaths(const Manifest& oldList, const Manifest& newList) {
  std::vector<std::string> stale = staleAfterSwitch(manifestPaths(oldList), newList);
  // Paths outside an add-on folder are dropped, so this step cannot remove other client files.
  std::erase_if(stale, [](const std::string& p) { return !addonFolder(p); });
  return stale;
}

void pruneEmptyDirs(const fs::path& folder) {
  std::error_code ec;
  // symlink_status looks at the link and not at its target, so a linked folder fails this test and
  // is left alone.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it)
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) pruneEmptyDirs(entry.path());
  // The subfolders were handled first, so a folder that held nothing but empty folders is empty
  // itself by now. With a/b/c and no files, c goes first, then b, then a.
  if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
}

void switchAddonChannel(Config& cfg, AddonSource& source, const std::string& current, const std::string& target) {
  std::string oldURL = cfg.addonManifestURLFor(current), newURL = cfg.addonManifestURLFor(target);
  // Done before the early returns, so that the source follows the channel even with no client
  // installed.
  source.retarget(newURL, cfg.addonManifestURLFor("live"));
  if (oldURL == newURL || !cfg.installed()) return;

  std::string oldName = channelDisplayName(current);
  // A list that is gone is told apart from one that cannot be read just now, so that the log gives
  // the right reason.
  if (probeResource(http::Client::status(), oldURL).outcome == ProbeOutcome::Gone)
    return logf("  the {} channel publishes no add-on list of its own — no add-ons to remove", oldName);
  auto oldList = fetchManifest(oldURL);
  if (!oldList)
    return logf("  could not read the {} add-on list ({}) — add-ons only it publishes stay installed", oldName,
                oldList.error().text());
  auto newList = targetList(cfg, target);
  // targetList has already logged the reason.
  if (!newList) return;

  fs::path clientDir = cfg.clientDir();
  Removal removal = removeStale(cfg.delivery(), clientDir, staleAddonPaths(*oldList, *newList));
  // No return here: files that did go before the failure must still be forgotten and their folders
  // pruned.
  if (!removal.result)
    logf("  could not finish removing {} add-on files: {}", oldName, removal.result.error().text());
  if (auto note = keptNote(removal.kept); !note.empty()) logf("{}", note);
  if (removal.removed.empty()) return;

  std::set<std::string> folders;
  for (const auto& p : removal.removed) {
    cfg.forgetDelivered(p);
    // The dereference relies on staleAddonPaths, which passed on only paths that addonFolder has
    // an answer for.
    std::string name = *addonFolder(p);
    // insert reports true only for a folder's first file, so each folder is pruned once. All the
    // files are already gone by then, so once is enough.
    if (folders.insert(name).second)
      if (auto dir = ownAddonFolder(clientDir, name)) pruneEmptyDirs(*dir);
  }
  if (auto saved = cfg.save(); !saved) logf("  could not record the removed add-ons: {}", saved.error().text());
  logf("  removed {} the {} channel does not publish ({})", countOf(int64_t(removal.removed.size()), "add-on file"),
       channelDisplayName(target), fmt::join(capNames({folders.begin(), folders.end()}, 8), ", "));
}

}  // namespace korval
