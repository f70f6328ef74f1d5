#include "updates/restart.h"

#include "base/process.h"

namespace korval {

Status restartInto(const std::filesystem::path& path) {
  // The old launcher's arguments are not passed on: the new one starts as if opened anew.
  auto pid = startProcess({path.string()}, ProcessOptions{.workingDir = path.parent_path()});
  if (!pid) return failWrap("the update installed but the launcher could not restart", pid.error());
  return {};
}

}  // namespace korval
