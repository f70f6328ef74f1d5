#include <windows.h>

#include <string>

#include "base/disk_space.h"

namespace korval {

Result<int64_t> freeDiskSpace(const std::filesystem::path& folder) {
  // The first value counts what this user may use, after disk quotas.
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free))
    return fail("cannot ask the free space of " + folder.string() + ": error " +
                std::to_string(GetLastError()));
  return int64_t(available.QuadPart);
}

int64_t allocatedSize(const std::filesystem::path& file) {
  // The clusters the file holds: a sparse part file counts only the ranges written so far.
  // (Wine's GetCompressedFileSizeW answers the length instead; this answer is right on both.)
  HANDLE h = ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILE_STANDARD_INFO info{};
  bool known = ::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && !info.Directory;
  ::CloseHandle(h);
  return known ? int64_t(info.AllocationSize.QuadPart) : 0;
}

}  // namespace korval
