/*
 * Gives a command line of one element, the executable's path without arguments.
 */
#include "client/game_process.h"

namespace korval {

std::vector<std::string> gameCommand(const std::filesystem::path& wowExe) {
  return {wowExe.string()};
}

}  // namespace korval
