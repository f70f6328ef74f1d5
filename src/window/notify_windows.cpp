// Windows: a balloon from a notification-area icon of the window, removed again once shown.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "window/notify.h"

namespace korval {

namespace {

// The icon resource of the executable.
constexpr WORD kIconId = 1;

void copyWide(const std::string& text, wchar_t* out, int room) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out, room - 1);
  out[n > 0 ? n : 0] = L'\0';
}

}  // namespace

void showNotification(const Notice& notice, void* owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = static_cast<HWND>(owner);
  data.uID = 1;
  data.uFlags = NIF_ICON | NIF_INFO | NIF_TIP;
  data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId));
  data.dwInfoFlags = NIIF_USER;
  copyWide(notice.title, data.szInfoTitle, ARRAYSIZE(data.szInfoTitle));
  copyWide(notice.body, data.szInfo, ARRAYSIZE(data.szInfo));
  copyWide("Korval WoW", data.szTip, ARRAYSIZE(data.szTip));
  if (!Shell_NotifyIconW(NIM_ADD, &data)) Shell_NotifyIconW(NIM_MODIFY, &data);
}

}  // namespace korval
