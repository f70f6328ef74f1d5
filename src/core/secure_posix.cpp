// Restricting a file to the current user: on POSIX the owner-only mode is the whole story.
#include <sys/stat.h>

#include <cerrno>

#include "core/config.h"

namespace korval {

Status protectFile(const fs::path& path) {
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0)
    return fail(Error::fromErrno("cannot restrict access to " + path.string(), errno));
  return {};
}

}  // namespace korval
