#include "client/running_game.h"

#include "base/open_files.h"
#include "base/text.h"

namespace korval {

bool GameIsRunning(const Config& cfg) {
  if (trimSpace(cfg.ClientDir()).empty()) return false;
  return filesInUse({cfg.WowExe()})[0];
}

}  // namespace korval
