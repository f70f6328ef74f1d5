// Windows side of PartFile: handles opened through base/beneath.h (which refuses reparse
// points and shares delete access with readers), positional writes through an OVERLAPPED
// offset, the length set with SetFileInformationByHandle.
#include "sync/partfile.h"

#include <windows.h>
#include <winioctl.h>

#include <vector>

#include "base/win32_windows.h"

namespace korval {

namespace {

HANDLE native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

Error systemError() { return win32::lastError(""); }

OpenBeneath openingFor(PartFile::Mode mode) {
  return mode == PartFile::Mode::Truncate ? OpenBeneath::Fresh
         : mode == PartFile::Mode::Append ? OpenBeneath::Append
                                          : OpenBeneath::Write;
}

constexpr DWORD kChunk = 1u << 30;  // WriteFile and ReadFile take 32-bit lengths

}  // namespace

Result<PartFile> PartFile::openWrite(const std::filesystem::path& path, Mode mode) {
  return openWrite(path.parent_path(), path, mode);
}

Result<PartFile> PartFile::openWrite(const std::filesystem::path& root,
                                     const std::filesystem::path& path, Mode mode) {
  auto opened = openBeneath(root, path, openingFor(mode), 0644);
  if (!opened) return fail(opened.error());
  return PartFile(opened->release());
}

Result<PartFile> PartFile::openWrite(const HeldFolder& dir, const std::string& name, Mode mode) {
  auto opened = dir.openFile(name, openingFor(mode), 0644);
  if (!opened) return fail(opened.error());
  return PartFile(opened->release());
}

Result<PartFile> PartFile::openRead(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(systemError());
  return PartFile(reinterpret_cast<intptr_t>(h));
}

Result<PartFile> PartFile::openRead(const std::filesystem::path& root,
                                    const std::filesystem::path& path) {
  auto opened = openBeneath(root, path, OpenBeneath::Read);
  if (!opened) return fail(opened.error());
  return PartFile(opened->release());
}

Result<PartFile> PartFile::openRead(const HeldFolder& dir, const std::string& name) {
  auto opened = dir.openFile(name, OpenBeneath::Read);
  if (!opened) return fail(opened.error());
  return PartFile(opened->release());
}

PartFile::PartFile(PartFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

PartFile::~PartFile() { (void)close(); }

Result<int64_t> PartFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(native(handle_), &size)) return fail(systemError());
  return int64_t(size.QuadPart);
}

Status PartFile::setLength(int64_t size) {
  // Sparse first, as a Linux file is: a chunked download's full-length part file then holds on
  // NTFS only what has arrived, and a write far into it does not wait for the gap to be zeroed.
  // A volume without sparse files (FAT) says no; the file then simply takes its whole length.
  DWORD returned = 0;
  (void)::DeviceIoControl(native(handle_), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(native(handle_), FileEndOfFileInfo, &info, sizeof info))
    return fail(systemError());
  return {};
}

// Positional writes need no turns of the launcher's own here, and a contended lock costs a
// round trip to the server process under Wine (with turns, the uncapped download there took a
// quarter longer).
bool PartFile::concurrentWritesTakeTurns() { return false; }

Status PartFile::writeAt(int64_t offset, const char* data, size_t len) {
  while (len > 0) {
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD written = 0;
    if (!::WriteFile(native(handle_), data, DWORD(std::min<size_t>(len, kChunk)), &written, &at))
      return fail(systemError());
    data += written;
    len -= written;
    offset += written;
  }
  return {};
}

Status PartFile::write(const char* data, size_t len) {
  while (len > 0) {
    DWORD written = 0;
    if (!::WriteFile(native(handle_), data, DWORD(std::min<size_t>(len, kChunk)), &written, nullptr))
      return fail(systemError());
    data += written;
    len -= written;
  }
  return {};
}

Result<size_t> PartFile::read(char* buffer, size_t len) {
  DWORD n = 0;
  if (!::ReadFile(native(handle_), buffer, DWORD(std::min<size_t>(len, kChunk)), &n, nullptr))
    return fail(systemError());
  return size_t(n);
}

Result<int64_t> PartFile::copyFrom(PartFile& source) {
  // From the start, also when the source was read before (hashed).
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(native(source.handle_), start, nullptr, FILE_BEGIN))
    return fail(systemError());
  std::vector<char> buffer(size_t(1) << 20);
  int64_t copied = 0;
  for (;;) {
    auto n = source.read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) return copied;
    if (auto written = write(buffer.data(), *n); !written) return fail(written.error());
    copied += int64_t(*n);
  }
}

Status PartFile::close() {
  if (handle_ == -1) return {};
  HANDLE h = native(handle_);
  handle_ = -1;
  if (!::CloseHandle(h)) return fail(systemError());
  return {};
}

}  // namespace korval
