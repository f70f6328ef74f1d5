#include <sys/stat.h>

#include "base/file_stamp.h"

namespace korval {

namespace {

int64_t nanos(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

std::optional<FileStamp> fileStamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  bool link = S_ISLNK(st.st_mode);
  // A link counts as what it leads to, as reading it would.
  if (link && ::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::nullopt;  // a folder or device holds no file's bytes
  return FileStamp{.size = int64_t(st.st_size), .modified = nanos(st.st_mtim), .changed = nanos(st.st_ctim),
                   .link = link};
}

}  // namespace korval
