/*
 * Holds an exclusive lock through an open file handle kept in the FileLock. tryTake opens the file
 * and locks one distant byte, writeRecord rewrites the content through that same handle, and the
 * destructor unlocks and closes it.
 */
#include <windows.h>

#include <string>

#include "base/file_lock.h"

namespace korval {

namespace {

// LockFileEx locks are mandatory for the bytes they cover, so the lock covers one byte far
// beyond the record: others can still read the record while the lock is held.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

OVERLAPPED lockPosition() {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return at;
}

}  // namespace

Result<std::unique_ptr<FileLock>> FileLock::tryTake(const std::filesystem::path& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("cannot open " + file.string() + ": error " + std::to_string(GetLastError()));
  OVERLAPPED at = lockPosition();
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    // Read before CloseHandle, which may overwrite the thread's last error.
    DWORD err = GetLastError();
    CloseHandle(h);
    // A lock held elsewhere is a successful result with a null pointer, so callers must test both.
    if (err == ERROR_LOCK_VIOLATION) return std::unique_ptr<FileLock>();
    return fail("cannot lock " + file.string() + ": error " + std::to_string(err));
  }
  return std::unique_ptr<FileLock>(new FileLock(file, reinterpret_cast<intptr_t>(h)));
}

FileLock::~FileLock() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at = lockPosition();
  // The range must match the one locked in tryTake, hence the shared lockPosition.
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
}

Status FileLock::writeRecord(std::string_view record) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER start{};
  DWORD written = 0;
  // Cutting the file at offset 0 first keeps the tail of a longer old record from surviving a
  // shorter new one.
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h) ||
      !WriteFile(h, record.data(), DWORD(record.size()), &written, nullptr) ||
      written != record.size())
    return fail("cannot write " + path_.string() + ": error " + std::to_string(GetLastError()));
  return {};
}

}  // namespace korval
