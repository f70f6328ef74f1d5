#include <sys/stat.h>

#include "base/regular_file.h"

namespace korval {

std::optional<RegularFile> regularFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  bool link = S_ISLNK(st.st_mode);
  // A link counts as what it leads to, as reading it would.
  if (link && ::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::nullopt;  // a folder or device holds no file's bytes
  return RegularFile{.size = int64_t(st.st_size), .link = link};
}

}  // namespace korval
