// Restricting a file to the current user: on POSIX the owner-only mode is the whole story.
#include <sys/stat.h>

#include <cerrno>

#include "base/protect_file.h"

namespace korval {

Status protectFile(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0)
    return fail(Error::fromErrno("cannot restrict access to " + path.string(), errno));
  return {};
}

}  // namespace korval
