// The shell's folder browser (SHBrowseForFolderW), modal to the launcher's window.
#include "window/folder_dialog.h"

#include <windows.h>
#include <shlobj.h>

#include <optional>

#include "window/folder_title.h"

namespace korval {

namespace {

constexpr UINT kBrowseFlags = 0x51;  // BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE
constexpr int kPathUnits = 260;

// UTF-8 to UTF-16; nullopt when the text cannot be a title (a NUL inside, or not UTF-8).
std::optional<std::wstring> wide(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(size_t(n - 1));
  return out;
}

// The item list as a file-system path, or "" when it names none.
std::string pathOf(PIDLIST_ABSOLUTE item) {
  wchar_t path[kPathUnits] = {};
  if (!SHGetPathFromIDListW(item, path)) return "";
  return narrow(path);
}

// The new dialog style needs COM in a single-threaded apartment on the calling thread. A thread
// that has COM already (the window's) keeps it as it is; a server worker gets it for the call.
class ComForThisCall {
 public:
  ComForThisCall() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComForThisCall() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComForThisCall(const ComForThisCall&) = delete;
  ComForThisCall& operator=(const ComForThisCall&) = delete;

 private:
  HRESULT result_;
};

}  // namespace

std::string pickFolder(const std::string& title, void* owner) { return pickFolder(title, owner, {}); }

std::string pickFolder(const std::string& title, void* owner, std::stop_token stop) {
  return pickFolderIfShown(title, owner, stop).value_or("");
}

// The shell's browser runs its own modal loop; a stop request does not reach into it. Windows
// always has a desktop to show it on.
std::optional<std::string> pickFolderIfShown(const std::string& title, void* owner, std::stop_token) {
  std::optional<std::wstring> wideTitle = wide(folderDialogTitle(title));
  if (!wideTitle) return "";
  ComForThisCall com;
  wchar_t displayName[kPathUnits] = {};
  BROWSEINFOW info{};
  info.hwndOwner = static_cast<HWND>(owner);
  info.pidlRoot = nullptr;
  info.pszDisplayName = displayName;
  info.lpszTitle = wideTitle->c_str();
  info.ulFlags = kBrowseFlags;
  info.lpfn = nullptr;
  info.lParam = 0;
  info.iImage = 0;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  if (!item) return "";
  std::string path = pathOf(item);
  CoTaskMemFree(item);  // the one way out once an item list came back
  return path;
}

}  // namespace korval
