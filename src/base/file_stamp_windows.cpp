#include <windows.h>

#include "base/file_stamp.h"

namespace korval {

namespace {

// FILETIME counts 100 ns steps from 1601; the stamp counts nanoseconds from 1970.
int64_t nanos(const FILETIME& t) {
  constexpr int64_t kEpochSteps = 116444736000000000;
  int64_t steps = int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (steps - kEpochSteps) * 100;
}

}  // namespace

std::optional<FileStamp> fileStamp(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  FileStamp stamp;
  stamp.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (stamp.link) {
    // The size and times of what the link leads to, as reading it would see them.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    data.nFileSizeHigh = info.nFileSizeHigh;
    data.nFileSizeLow = info.nFileSizeLow;
    data.ftLastWriteTime = info.ftLastWriteTime;
    data.dwFileAttributes = info.dwFileAttributes;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  stamp.size = int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  stamp.modified = nanos(data.ftLastWriteTime);
  return stamp;
}

}  // namespace korval
