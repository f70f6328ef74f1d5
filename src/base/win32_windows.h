// Helpers that every Windows-side file shares: UTF-8 ⇄ UTF-16 text, environment values read
// as Windows stores them (wide), and system error codes turned into the launcher's errors.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace korval::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The variable's value as UTF-8; empty when unset.
std::string envValue(const wchar_t* name);

// The error for a Windows error code (GetLastError()), with context as for Error::wrap. Codes
// with a POSIX counterpart keep it (access denied is a permission refusal, a missing file is
// not-found); the text is the system's own message and the code.
Error systemError(std::string context, unsigned long code);
// The same for the calling thread's last error.
Error lastError(std::string context);

// Starts Winsock for the process, once; later calls return the first call's answer.
Status startWinsock();

}  // namespace korval::win32
