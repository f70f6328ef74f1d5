// Windows side of the renderer copy: the destination is opened without following a reparse
// point and refused when it is one; it inherits the owner-only access of the launcher's
// per-user folders (the backup folder lies beside launcher.json in LOCALAPPDATA).
#include <windows.h>

#include <string>

#include "content/renderercopy.h"

namespace korval {

namespace {

// Closes the handle on every early return; INVALID_HANDLE_VALUE marks one that owns nothing, which
// is what CreateFileW returns on failure.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE v) : h(v) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // Hands the handle to the caller, who must close it; the destructor then does nothing.
  HANDLE release() {
    HANDLE v = h;
    h = INVALID_HANDLE_VALUE;
    return v;
  }
};

// Builds an error from a system code. The code is a parameter because later API calls, including
// those made here, can overwrite GetLastError.
Error windowsError(const std::string& context, DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Stays as the message when the system has no text for the code or the conversion fails.
  std::string message = "error " + std::to_string(code);
  if (text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
      // n counts the terminating NUL, so the string gets n - 1 bytes and the NUL lands on its own
      // terminator. "Access is denied." plus CR LF gives n = 20 and 19 bytes, which the loop below
      // trims to the 16 of "Access is denied".
      message.assign(size_t(n - 1), '\0');
      WideCharToMultiByte(CP_UTF8, 0, text, -1, message.data(), n, nullptr, nullptr);
      while (!message.empty() &&
             (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    }
    LocalFree(text);
  }
  Error::Kind kind = Error::Kind::Plain;
  if (code == ERROR_ACCESS_DENIED) kind = Error::Kind::Permission;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = Error::Kind::NotFound;
  return Error::wrap(context, Error(message, kind));
}

Status copyAll(HANDLE in, HANDLE out, const std::filesystem::path& from,
               const std::filesystem::path& to) {
  char buf[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf, sizeof buf, &got, nullptr))
      return fail(windowsError("cannot read " + from.string(), GetLastError()));
    // A successful read of zero bytes is the end of the file.
    if (got == 0) return {};
    DWORD put = 0;
    if (!WriteFile(out, buf, got, &put, nullptr) || put != got)
      return fail(windowsError("cannot write " + to.string(), GetLastError()));
  }
}

// Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link is the link itself: refused.
Status refuseReparsePoint(HANDLE h, const std::string& context) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fail(windowsError(context, GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(context + ": it is a link");
  return {};
}

}  // namespace

Status copyRendererFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Sharing only reads keeps others from opening the source for writing while it is copied.
  Handle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (in.h == INVALID_HANDLE_VALUE)
    return fail(windowsError("cannot read " + from.string(), GetLastError()));
  if (auto refused = refuseReparsePoint(in.h, "cannot read " + from.string()); !refused)
    return refused;
  // OPEN_ALWAYS keeps the content of an existing file, so a link can be detected before anything
  // is changed.
  Handle out(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (out.h == INVALID_HANDLE_VALUE)
    return fail(windowsError("cannot write " + to.string(), GetLastError()));
  if (auto refused = refuseReparsePoint(out.h, "cannot write " + to.string()); !refused)
    return refused;
  // The file pointer is still at 0, so this cuts an existing file to nothing; without it a longer
  // old file would leave its tail behind the new bytes.
  if (!SetEndOfFile(out.h))
    return fail(windowsError("cannot write " + to.string(), GetLastError()));
  Status copied = copyAll(in.h, out.h, from, to);
  BOOL closed = CloseHandle(out.release());
  // Read at once, before another call can replace the close error.
  DWORD closeError = closed ? 0 : GetLastError();
  if (!copied) return copied;
  if (!closed) return fail(windowsError("cannot write " + to.string(), closeError));
  return {};
}

}  // namespace korval
