/*
 * Asks whether the configured Wow.exe is in use; a blank client folder counts as not running.
 */
#include "client/running_game.h"

#include "base/open_files.h"
#include "base/text.h"

namespace korval {

bool gameIsRunning(const Config& cfg) {
  if (trimSpace(cfg.clientDir()).empty()) return false;
  return filesInUse({cfg.wowExe()})[0];
}

}  // namespace korval
