/*
 * Carries text, environment values and error codes between Windows and the rest of the program.
 * Wide text passes through widen and narrow. An error code passes through systemError, which pairs
 * the errno from errnoFor with the text from systemMessage; lastError and startWinsock both report
 * through it. The only state kept is the result of the one Winsock start.
 */
#include "base/win32_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <cerrno>

namespace korval::win32 {

std::wstring widen(std::string_view utf8) {
  // The conversion call fails on a length of 0, so empty text is answered first.
  if (utf8.empty()) return {};
  // The first call only counts and the second fills. With the length given, no terminating zero is
  // needed or counted.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr,
                                nullptr);
  std::string out(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string envValue(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = ::GetEnvironmentVariableW(name, buf.data(), n);
  // The sizing call counts the terminating zero and the filling call does not: for "abc" they
  // return 4 and then 3, so this cuts the extra character.
  buf.resize(n);
  return narrow(buf);
}

namespace {

int errnoFor(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      // 0 stands for no POSIX counterpart; systemError then puts an empty error in the errno's
      // place.
      return 0;
  }
}

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER Windows writes a pointer to its own buffer into text,
  // hence the cast and the LocalFree below. Inserts are ignored because no arguments are passed
  // for them.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  // System texts usually end in a full stop and a line break, which would stand in front of the
  // code added below.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  // Some texts name the file they are about as an insert ("%1 is not a valid Win32
  // application"); the caller names the file in its own words.
  for (size_t at = message.find(L'%'); at != std::wstring::npos; at = message.find(L'%', at + 1))
    if (at + 1 < message.size() && message[at + 1] >= L'1' && message[at + 1] <= L'9')
      message.replace(at, 2, L"the file");
  std::string out = narrow(message);
  // The first letter is lowered so the text can follow a context. The cast matters because tolower
  // is undefined for negative char values.
  if (!out.empty()) out[0] = char(std::tolower(static_cast<unsigned char>(out[0])));
  return (out.empty() ? "Windows error" : out) + " (Windows error " + std::to_string(code) + ")";
}

}  // namespace

Error systemError(std::string context, unsigned long code) {
  int err = errnoFor(code);
  Error cause = err ? Error::fromErrno("", err) : Error("");
  // The errno error is the innermost cause, the system's text goes around it, and the context,
  // when there is one, goes outermost.
  cause = Error::withCause(systemMessage(code), std::move(cause));
  if (context.empty()) return cause;
  return Error::wrap(std::move(context), std::move(cause));
}

// Call it directly after the failing call, since another Windows call in between may replace the
// code.
Error lastError(std::string context) { return systemError(std::move(context), ::GetLastError()); }

Status startWinsock() {
  // Never cleaned up: sockets live until the process ends.
  static const int rc = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  // WSAStartup returns its error code itself, so lastError is not used here.
  if (rc != 0) return fail(systemError("cannot start Winsock", DWORD(rc)));
  return {};
}

}  // namespace korval::win32
