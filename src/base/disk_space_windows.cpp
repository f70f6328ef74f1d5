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
  // The size on disk: sparse and compressed files count what they really occupy.
  DWORD high = 0;
  DWORD low = GetCompressedFileSizeW(file.c_str(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  return int64_t((uint64_t(high) << 32) | low);
}

}  // namespace korval
