/*
 * Reads a path's size and link state from its attributes, opening a handle only when the name is a
 * reparse point, whose own attributes do not describe its target.
 */
#include <windows.h>

#include "base/regular_file.h"

namespace korval {

std::optional<RegularFile> regularFile(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  RegularFile file;
  file.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (file.link) {
    // The size of what the link leads to, as reading it would see it.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A link whose target is missing or cannot be opened counts as no file.
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    // The target's values replace the link's, so the folder test and size below serve both cases.
    data.nFileSizeHigh = info.nFileSizeHigh;
    data.nFileSizeLow = info.nFileSizeLow;
    data.dwFileAttributes = info.dwFileAttributes;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  // Widened before the shift, as a 32-bit value cannot be shifted by 32; high 1 and low 0 give
  // 4294967296.
  file.size = int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  return file;
}

}  // namespace korval
