// Windows side of the open-files test: Windows itself refuses a write open of a file that a
// running program holds (its executable image, or a file it opened without write sharing)
// with ERROR_SHARING_VIOLATION (32) or ERROR_LOCK_VIOLATION (33). Any other failure, or an
// open that succeeds (closed at once), means no other process holds it.
#include "base/open_files.h"

#include <windows.h>

namespace korval {

namespace {

bool heldElsewhere(const std::filesystem::path& file) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return false;
  }
  DWORD err = ::GetLastError();
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
}

}  // namespace

std::vector<bool> filesInUse(const std::vector<std::filesystem::path>& files) {
  std::vector<bool> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(!f.empty() && heldElsewhere(f));
  return out;
}

}  // namespace korval
