// The player's request to install the offered launcher build: the refusals, the install and
// the restart, and the answer for the page. The caller answers the page and, after an ok
// answer, ends the process shortly after so that the new launcher takes over.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "updates/artefact.h"
#include "updates/update_info.h"

namespace korval {

struct SelfUpdateReply {
  bool ok = false;
  std::string error;
  bool move = false;  // the folder refused the swap: the player should move the launcher
};
// {"ok", "error" (when not empty), "move" (when true)}
ordered_json selfUpdateReplyJSON(const SelfUpdateReply& reply);

class SelfUpdater {
 public:
  struct Steps {
    // Installs the offer; returns the installed path (applyUpdate).
    std::function<Result<std::filesystem::path>(const UpdateInfo& offer)> install;
    // Starts the installed launcher (restartInto).
    std::function<Status(const std::filesystem::path& installed)> restart;
  };

  explicit SelfUpdater(Steps steps, const LauncherArtefact& artefact = kLauncherArtefact)
      : steps_(std::move(steps)), artefact_(artefact) {}

  // downloadRunning: a client download is in progress (refused, it needs the disk and the
  // network). A second request while one is being installed is refused, so that two never
  // share the staged file.
  SelfUpdateReply run(bool downloadRunning, const UpdateInfo& offer);

 private:
  Steps steps_;
  LauncherArtefact artefact_;
  std::mutex busy_;
};

}  // namespace korval
