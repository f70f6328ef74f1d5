/*
 * Takes one update request from the refusals through install and restart and turns each outcome
 * into a reply. The work itself is done by the two steps handed in; this code keeps their order,
 * the lock around them and the wording.
 */
#include "updates/selfupdate_action.h"

#include <fmt/format.h>

#include "base/log.h"

namespace korval {

ordered_json selfUpdateReplyJSON(const SelfUpdateReply& reply) {
  ordered_json out{{"ok", reply.ok}};
  if (!reply.error.empty()) out["error"] = reply.error;
  if (reply.move) out["move"] = true;
  return out;
}

SelfUpdateReply SelfUpdater::run(bool downloadRunning, const UpdateInfo& offer) {
  if (downloadRunning)
    return {.ok = false, .error = "a download is in progress — let it finish first"};
  if (offer.version.empty() || offer.download.empty())
    return {.ok = false, .error = "no update is available"};
  // Tries the lock without waiting, so a second request is answered at once. It is held until run
  // returns and so covers the restart too.
  std::unique_lock busy(busy_, std::try_to_lock);
  if (!busy.owns_lock())
    return {.ok = false, .error = "the launcher is already being updated — wait for it to finish"};

  logf("updating launcher to {}", offer.version);
  auto installed = steps_.install(offer);
  if (!installed) {
    const Error& err = installed.error();
    logf("update failed: {}", err.text());
    // Only a permission failure asks for a move.
    if (!err.isPermission()) return {.ok = false, .error = err.text()};
    return {.ok = false,
            .error = fmt::format("{} — the launcher cannot replace itself in that folder. Move {} "
                                 "somewhere you own (your user folder, or beside the game) and "
                                 "update again.",
                                 err.text(), artefact_.displayName),
            .move = true};
  }
  // The new build is already in place here, but not ok keeps the caller from ending this process.
  if (auto st = steps_.restart(*installed); !st) {
    logf("restart failed: {}", st.error().text());
    return {.ok = false, .error = st.error().text()};
  }
  return {.ok = true};
}

}  // namespace korval
