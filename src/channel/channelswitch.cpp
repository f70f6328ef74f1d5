/*
 * Moves the client from one channel to the other. switchChannel makes every check that can refuse
 * before it changes anything, then takes one of three ways: with no client it only stores the
 * channel, with a separate developer folder it calls switchSeparate, and otherwise switchShared.
 * The last two store the channel through setChannel and, where a client is present, start a
 * verification that runs on after the answer is returned. Only the shared way deletes files, and
 * it does so before the channel is stored.
 */
#include "channel/channelswitch.h"

#include <fmt/ranges.h>

#include "base/log.h"
#include "base/text.h"
#include "channel/addonswitch.h"
#include "channel/stale.h"
#include "client/disk_room.h"
#include "client/running_game.h"

namespace korval {

namespace {

using Outcome = std::expected<SwitchOutcome, SwitchFailure>;

// Leaves internal at false: the text is a reason meant for the player, unlike the failures of
// internalError.
std::unexpected<SwitchFailure> refuse(std::string text) { return std::unexpected(SwitchFailure{Error(std::move(text))}); }
std::unexpected<SwitchFailure> internalError(const Error& e) { return std::unexpected(SwitchFailure{e, true}); }

// Sets the channel and the recorded paths together, saved; both put back when saving fails.
Status setChannel(Config& cfg, const std::string& channel, std::vector<std::string> paths) {
  // The old pair is handed out of the same update that replaces it, ready to be put back.
  auto old = cfg.update([&](ConfigData& d) {
    auto before = std::pair(d.channel, d.channelPaths);
    d.channel = channel;
    d.channelPaths = std::move(paths);
    return before;
  });
  Status saved = cfg.save();
  // Without this the program would go on under a channel that the caller reports as not set.
  if (!saved) cfg.update([&](ConfigData& d) { std::tie(d.channel, d.channelPaths) = old; });
  return saved;
}

// The new build verified file by file, its content packs after it.
Status startVerification(Downloader& dl, const SwitchDeps& deps) {
  std::vector<SyncJob> chain{clientLegWithRoom(true)};
  // The packs are optional, and their leg is added last so that it follows the client's.
  if (deps.packsLeg) chain.push_back(deps.packsLeg(true));
  return startChainHeld(dl, chain, deps.holdFolder);
}

// What the current build delivered into the shared folder: the recorded paths, else its list.
std::vector<std::string> deliveredPaths(const Config& cfg, const std::string& current, const std::string& target) {
  std::vector<std::string> recorded = cfg.snapshot().channelPaths;
  // The recorded paths come first because they tell what was delivered, while the fetched list
  // tells only what the channel publishes now.
  if (!recorded.empty()) return recorded;
  auto list = fetchManifest(cfg.manifestURLFor(current));
  if (!list) {
    logf("could not read the {} manifest to see what it delivered ({}) — files it ships and {} does not will be left in place",
         channelDisplayName(current), list.error().text(), channelDisplayName(target));
    // An unreadable manifest does not stop the switch; with no paths to compare, old files simply
    // stay.
    return {};
  }
  return manifestPaths(*list);
}

Outcome switchSeparate(Config& cfg, Downloader& dl, const std::string& current, const std::string& target,
                       const SwitchDeps& deps) {
  // The recorded paths are cleared because they belong to the folder being left. This comes before
  // the clientDir and installed calls below, which are to answer for the new channel.
  if (auto saved = setChannel(cfg, target, {}); !saved) return internalError(saved.error());
  if (deps.forgetClientCheck) deps.forgetClientCheck();
  logf("channel changed from {} to {} — separate folder, {}", channelDisplayName(current), channelDisplayName(target),
       cfg.clientDir());
  SwitchOutcome out{.channel = target, .changed = true};
  // Asked again because the test in switchChannel was made under the old channel, and the new
  // channel's folder may hold no client.
  if (!cfg.installed()) {
    logf("  no client there yet — press Install");
    return out;
  }
  if (auto started = startVerification(dl, deps); !started) return refuse(started.error().text());
  out.syncing = true;
  return out;
}

Outcome switchShared(Config& cfg, Downloader& dl, const Manifest& next, const std::string& current,
                     const std::string& target, const SwitchDeps& deps) {
  // If the old build delivered A and B and the new one lists B and C, A is stale and goes, while C
  // arrives with the sync.
  Removal removal =
      removeStale(cfg.delivery(), cfg.clientDir(), staleAfterSwitch(deliveredPaths(cfg, current, target), next));
  // Returning before setChannel keeps the old channel and its recorded paths, so another attempt
  // compares against the same files.
  if (!removal.result) return internalError(removal.result.error());
  // Storing the new build's paths lets deliveredPaths answer the next switch without fetching a
  // list.
  if (auto saved = setChannel(cfg, target, manifestPaths(next)); !saved) return internalError(saved.error());
  if (deps.forgetClientCheck) deps.forgetClientCheck();
  logf("channel changed from {} to {}", channelDisplayName(current), channelDisplayName(target));
  if (!removal.removed.empty())
    logf("  removed {} the {} channel does not use: {}", countOf(int64_t(removal.removed.size()), "file"),
         channelDisplayName(target), fmt::join(capNames(removal.removed, 8), ", "));
  if (auto note = keptNote(removal.kept); !note.empty()) logf("{}", note);
  // Comes after setChannel has succeeded, so a failed save leaves the add-ons untouched. It
  // returns nothing, and trouble with add-ons does not hold up the client's verification.
  if (deps.addons) switchAddonChannel(cfg, *deps.addons, current, target);
  // The new channel is already saved here, so a refusal to start the sync does not bring the old
  // one back.
  if (auto started = startVerification(dl, deps); !started) return refuse(started.error().text());
  logf("  syncing the {} client — every file is re-hashed, this takes a while", channelDisplayName(target));
  return SwitchOutcome{.channel = target, .changed = true, .syncing = true, .shared = true, .removed = std::move(removal.removed)};
}

}  // namespace

Outcome switchChannel(Config& cfg, Downloader& dl, std::string_view requested, const SwitchDeps& deps) {
  std::string target = clientChannelOf(requested);
  std::string current = cfg.clientChannel();
  // Asking for the current channel succeeds with changed left false, even while a sync or the game
  // is running.
  if (target == current) return SwitchOutcome{.channel = current};
  // Removing files under a running sync or game would disturb it, so both are ruled out before the
  // network is used.
  if (dl.running()) return refuse("a sync is running — let it finish before changing channel");
  if (deps.gameIsRunning ? deps.gameIsRunning() : gameIsRunning(cfg))
    return refuse("World of Warcraft is running — close the game before changing channel.");
  // Fetched for all three ways, so an unreachable channel is refused while config and files are
  // still as they were. Only switchShared uses the contents.
  auto next = fetchManifest(cfg.manifestURLFor(target));
  if (!next) return refuse(fmt::format("could not reach the {} channel: {}", channelDisplayName(target), next.error().text()));

  if (!cfg.installed()) {
    // With no client nothing has been delivered, so the recorded paths are empty.
    if (auto saved = setChannel(cfg, target, {}); !saved) return internalError(saved.error());
    logf("channel set to {} — it will be used by the next install", channelDisplayName(target));
    return SwitchOutcome{.channel = target, .changed = true};
  }
  if (cfg.separateDevDir()) return switchSeparate(cfg, dl, current, target, deps);
  return switchShared(cfg, dl, *next, current, target, deps);
}

}  // namespace korval
