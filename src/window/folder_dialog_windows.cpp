// Windows: the shell's folder browser, modal to the window.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "window/folder_dialog.h"

namespace korval {

namespace {

// BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE
constexpr UINT kBrowseFlags = 0x51;

std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(size_t(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string pickFolder(const std::string& title, void* owner) {
  if (title.find('\0') != std::string::npos) return {};
  std::wstring wideTitle = wide(title);
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = static_cast<HWND>(owner);
  info.pszDisplayName = displayName;
  info.lpszTitle = wideTitle.c_str();
  info.ulFlags = kBrowseFlags;
  PIDLIST_ABSOLUTE items = SHBrowseForFolderW(&info);
  if (!items) return {};
  wchar_t path[MAX_PATH] = {};
  std::string chosen = SHGetPathFromIDListW(items, path) ? utf8(path) : std::string();
  CoTaskMemFree(items);
  return chosen;
}

}  // namespace korval
