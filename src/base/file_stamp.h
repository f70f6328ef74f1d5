// What one metadata look at a file tells without reading it: its size and when its contents
// (and, where the system keeps it, its metadata) last changed. A file whose stamp is the same
// as when the launcher last hashed it still holds those bytes unless someone set the times
// back on purpose; a repair hashes every file all the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korval {

struct FileStamp {
  int64_t size = 0;
  int64_t modified = 0;  // last write of the contents, nanoseconds since the epoch
  // Last change of the file's metadata or contents (POSIX st_ctime, which no program can set
  // back), nanoseconds since the epoch; 0 where the system keeps no such time.
  int64_t changed = 0;
  bool link = false;  // the name is a link (size and times are of what it points to)
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path; none when no regular file is there (nothing, a folder).
std::optional<FileStamp> fileStamp(const std::filesystem::path& path);

}  // namespace korval
