// Windows: the page in a window of Microsoft Edge's app mode (--app=URL), with a profile folder
// of the launcher's own under the state folder, so the player's browser profile is untouched.
// The launcher keeps a hidden window of its own for the message loop and the notification
// icon; the run ends when Edge's window closes, and a close request closes Edge's windows.
//
// Edge's app window draws its own title bar, so the page's native functions (drag, minimise,
// maximise, the folder chooser) are not offered; the page uses its browser fallbacks there.
#include <windows.h>

#include <string>
#include <thread>

#include "base/log.h"
#include "base/process.h"
#include "base/win32_windows.h"
#include "config/state_dirs.h"
#include "window/notify.h"
#include "window/window.h"
#include "window/window_size.h"

namespace korval {

namespace {

constexpr wchar_t kClassName[] = L"KorvalLauncherWindow";
constexpr UINT kRunPosted = WM_APP + 1;   // lParam: a heap std::function<void()> to run here
constexpr UINT kEdgeEnded = WM_APP + 2;

// msedge.exe as Windows registers it (App Paths), else where its installer puts it.
fs::path edgeExecutable() {
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t buf[MAX_PATH * 2];
    DWORD size = sizeof buf;
    if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS) {
      fs::path found(buf);
      std::error_code ec;
      if (fs::is_regular_file(found, ec)) return found;
    }
  }
  for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    std::string base = win32::envValue(var);
    if (base.empty()) continue;
    fs::path candidate = fs::path(base) / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kRunPosted: {
      auto* work = reinterpret_cast<std::function<void()>*>(lParam);
      (*work)();
      delete work;
      return 0;
    }
    case kEdgeEnded:
    case WM_CLOSE:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// The hidden window that receives posted work and owns the notification icon.
HWND makeHiddenWindow(const std::string& title) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  ::RegisterClassExW(&wc);
  // A message-only window: it is never shown and needs no desktop of its own.
  return ::CreateWindowExW(0, kClassName, win32::widen(title).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, wc.hInstance, nullptr);
}

WindowLink::Post posterFor(HWND hwnd) {
  return [hwnd](std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    if (!::PostMessageW(hwnd, kRunPosted, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
  };
}

// Asks every top-level window of the process to close, as the player's click would.
void closeWindowsOf(DWORD pid) {
  ::EnumWindows(
      [](HWND w, LPARAM target) -> BOOL {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(w, &owner);
        if (owner == DWORD(target)) ::PostMessageW(w, WM_CLOSE, 0, 0);
        return TRUE;
      },
      LPARAM(pid));
}

Result<int> startEdge(const fs::path& edge, const WindowSpec& spec) {
  auto state = userStateDir();
  if (!state) return fail(state.error());
  fs::path profile = *state / "Korval" / "edge-app";
  std::error_code ec;
  fs::create_directories(profile, ec);
  WindowSize size = windowSizeFor(spec.displayScale);
  return startProcess({edge.string(), "--app=" + spec.url, "--user-data-dir=" + profile.string(),
                       "--no-first-run", "--no-default-browser-check",
                       "--window-size=" + std::to_string(size.width) + "," +
                           std::to_string(size.height)});
}

}  // namespace

Status runWindow(const WindowSpec& spec, WindowLink& link) {
  fs::path edge = edgeExecutable();
  if (edge.empty()) return fail("the WebView2 runtime is not installed");
  HWND hwnd = makeHiddenWindow(spec.title);
  if (!hwnd) return fail(win32::lastError("cannot create the launcher's window"));
  auto pid = startEdge(edge, spec);
  if (!pid) {
    ::DestroyWindow(hwnd);
    return failWrap("cannot open the window in Microsoft Edge", pid.error());
  }
  std::thread watcher([hwnd, id = *pid] {
    (void)waitProcess(id);
    ::PostMessageW(hwnd, kEdgeEnded, 0, 0);
  });
  link.attach(posterFor(hwnd), [] { ::PostQuitMessage(0); },
              [hwnd](const Notice& notice) { showNotification(notice, hwnd); });

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  link.detach();
  // Work posted before the link let go: run it while the window still stands.
  while (::PeekMessageW(&msg, hwnd, kRunPosted, kRunPosted, PM_REMOVE)) ::DispatchMessageW(&msg);
  // A close request: Edge's window goes too; the watcher returns once Edge has ended.
  closeWindowsOf(DWORD(*pid));
  watcher.join();
  ::DestroyWindow(hwnd);
  return {};
}

}  // namespace korval
