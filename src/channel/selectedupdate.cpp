/*
 * Turns the paths the player picked into a SyncJob: the source address selects the manifest, and
 * the keep filter lets through only the picked files.
 */
#include "channel/selectedupdate.h"

#include <memory>
#include <set>

#include "base/text.h"

namespace korval {

Result<SelectedUpdate> selectedUpdate(const Config& cfg, const std::vector<std::string>& paths, std::string_view from) {
  if (paths.empty()) return fail("nothing was selected");
  bool fromLive = toLower(trimSpace(from)) == "live" && cfg.onDevChannel();
  // Shared because keep outlives this call; the lambda copies the pointer, not the set.
  auto chosen = std::make_shared<std::set<std::string>>();
  for (const auto& p : paths) chosen->insert(toLower(p));

  // count includes duplicates: "A.dll" and "a.dll" count as 2 but share one entry in chosen.
  SelectedUpdate update{.from = fromLive ? "live" : channelDisplayName(cfg.clientChannel()), .count = paths.size()};
  update.job.source = fromLive ? cfg.manifestURLFor("live") : "";
  update.job.deep = true;
  update.job.keep = [chosen](const ManifestFile& f) { return chosen->contains(toLower(f.path)); };
  update.job.phase = fromLive ? "Installing the live files" : "Updating selected files";
  // The live files go into the developer folder like any client file, renderer rule included.
  update.job.clientLeg = true;
  return update;
}

}  // namespace korval
