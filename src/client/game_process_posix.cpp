#include "client/game_process.h"

namespace korval {

// The client is a Windows program; wine from PATH runs it.
std::vector<std::string> gameCommand(const std::filesystem::path& wowExe) {
  return {"wine", wowExe.string()};
}

}  // namespace korval
