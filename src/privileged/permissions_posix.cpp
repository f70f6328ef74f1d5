// Linux side of the permission helpers.
#include <unistd.h>

#include <cerrno>

#include "base/open_files.h"
#include "privileged/permissions_platform.h"

namespace korval::platform {

const char* systemName() { return "Linux"; }

bool pathsIgnoreCase() { return false; }

// Folders of the system and its packages: a game client does not belong there.
std::vector<std::filesystem::path> protectedRootCandidates() {
  return {"/usr", "/opt", "/bin", "/sbin", "/lib", "/lib64", "/etc", "/var", "/boot"};
}

std::vector<RemoveOutcome> removeFiles(const std::vector<std::filesystem::path>& files) {
  // Linux lets a file be unlinked while the game holds it; ask first, as Windows would refuse.
  std::vector<bool> busy = filesInUse(files);
  std::vector<RemoveOutcome> out;
  out.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (busy[i]) {
      out.push_back(RemoveOutcome::InUse);
    } else if (::unlink(files[i].c_str()) == 0) {
      out.push_back(RemoveOutcome::Removed);
    } else if (errno == EACCES || errno == EPERM || errno == EROFS) {
      out.push_back(RemoveOutcome::Denied);
    } else {
      out.push_back(RemoveOutcome::Failed);
    }
  }
  return out;
}

}  // namespace korval::platform
