// Windows: a window without caption hosting a WebView2 control with the page. The page draws
// its own title bar; moving, minimising and maximising go through the system's own calls.
#include <windows.h>
#include <wrl.h>

#include <WebView2.h>

#include <string>

#include "base/log.h"
#include "base/text.h"
#include "window/external_link.h"
#include "window/folder_dialog.h"
#include "window/notify.h"
#include "window/page_bridge.h"
#include "window/window.h"
#include "window/window_size.h"

namespace korval {

namespace {

using Microsoft::WRL::Callback;
using Microsoft::WRL::ComPtr;

constexpr wchar_t kClassName[] = L"KorvalLauncherWindow";
constexpr WORD kIconId = 1;
constexpr UINT kRunPosted = WM_APP + 1;  // lParam: a heap std::function<void()> to run here
// SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED
constexpr UINT kFrameChanged = 0x27;

// What the window procedure and the control's handlers share; lives on runWindow's stack,
// reached through the window's user data.
struct Win32Page {
  std::string url;
  HWND hwnd = nullptr;
  WindowLink* link = nullptr;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  PageActions actions;
  std::string failure;
};

std::wstring wide(std::string_view text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string utf8(const wchar_t* text) {
  if (!text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(size_t(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

Win32Page* pageOf(HWND hwnd) { return reinterpret_cast<Win32Page*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

void fitView(Win32Page& page) {
  if (!page.controller) return;
  RECT bounds;
  GetClientRect(page.hwnd, &bounds);
  page.controller->put_Bounds(bounds);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Win32Page* page = pageOf(hwnd);
  switch (msg) {
    case WM_NCCALCSIZE:
      // The whole window is client area: no system frame or title bar is drawn.
      if (wParam) return 0;
      break;
    case WM_SIZE:
      if (page) fitView(*page);
      return 0;
    case WM_ACTIVATE:
      if (page) {
        bool active = LOWORD(wParam) != WA_INACTIVE;
        page->link->setFocused(active);
        if (active && page->controller) page->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      break;
    case kRunPosted: {
      auto* work = reinterpret_cast<std::function<void()>*>(lParam);
      (*work)();
      delete work;
      return 0;
    }
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Work from any thread, run by the message loop on the window's thread.
WindowLink::Post posterFor(HWND hwnd) {
  return [hwnd](std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    if (!PostMessageW(hwnd, kRunPosted, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
  };
}

PageActions actionsFor(Win32Page& page) {
  return {.drag =
              [&page] {
                // The system's own caption drag keeps its snapping to screen edges.
                ReleaseCapture();
                SendMessageW(page.hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
              },
          .minimize = [&page] { ShowWindow(page.hwnd, SW_MINIMIZE); },
          .maximize = [&page] { ShowWindow(page.hwnd, IsZoomed(page.hwnd) ? SW_RESTORE : SW_MAXIMIZE); },
          .close = [] { PostQuitMessage(0); },
          .pickFolder = [&page](const std::string& title) { return pickFolder(title, page.hwnd); },
          .openExternal = [](const std::string& url) { openExternal(url); }};
}

HWND makeWindow(const WindowSpec& spec, Win32Page& page) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = windowProc;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.lpszClassName = kClassName;
  RegisterClassExW(&cls);

  WindowSize size = windowSizeFor(spec.displayScale);
  int x = (GetSystemMetrics(SM_CXSCREEN) - size.width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - size.height) / 2;
  std::wstring title = wide(spec.title);
  HWND hwnd = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, x, y, size.width, size.height,
                              nullptr, nullptr, instance, nullptr);
  if (!hwnd) return nullptr;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&page));
  // No caption, the resizable frame kept; the frame is recomputed at once.
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~LONG_PTR(WS_CAPTION));
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, kFrameChanged);
  return hwnd;
}

void reply(Win32Page& page, int64_t id, const json& result) {
  page.view->ExecuteScript(wide(replyScript(id, result)).c_str(), nullptr);
}

// A call of one of the page functions; only the launcher's own page may make one.
void onPageMessage(Win32Page& page, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr, message = nullptr;
  args->get_Source(&source);
  bool own = isOwnPage(page.url, utf8(source));
  CoTaskMemFree(source);
  if (!own || FAILED(args->TryGetWebMessageAsString(&message))) return;
  auto call = parsePageCall(utf8(message));
  CoTaskMemFree(message);
  if (!call) return logf("{}", call.error().text());
  auto result = runPageCall(page.actions, *call);
  if (!result) logf("{}", result.error().text());
  reply(page, call->id, result ? *result : json(nullptr));
}

// Only the page loads here; a link the player followed goes to the browser.
void onNavigation(Win32Page& page, ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  BOOL gesture = FALSE;
  args->get_Uri(&uri);
  args->get_IsUserInitiated(&gesture);
  std::string target = utf8(uri);
  CoTaskMemFree(uri);
  Navigation choice = navigationFor(page.url, target, false, gesture);
  if (choice == Navigation::Load) return;
  args->put_Cancel(TRUE);
  if (choice == Navigation::Leave) openExternal(target);
  else logf("kept {} out of the app window", quote(target));
}

void onNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR uri = nullptr;
  BOOL gesture = FALSE;
  args->get_Uri(&uri);
  args->get_IsUserInitiated(&gesture);
  std::string target = utf8(uri);
  CoTaskMemFree(uri);
  args->put_Handled(TRUE);
  if (gesture) openExternal(target);
}

void wireView(Win32Page& page) {
  ComPtr<ICoreWebView2Settings> settings;
  page.view->get_Settings(&settings);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  EventRegistrationToken token;
  page.view->add_WebMessageReceived(
      Callback<ICoreWebView2WebMessageReceivedEventHandler>(
          [&page](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            onPageMessage(page, args);
            return S_OK;
          }).Get(),
      &token);
  page.view->add_NavigationStarting(
      Callback<ICoreWebView2NavigationStartingEventHandler>(
          [&page](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            onNavigation(page, args);
            return S_OK;
          }).Get(),
      &token);
  page.view->add_NewWindowRequested(
      Callback<ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            onNewWindow(args);
            return S_OK;
          }).Get(),
      &token);
  // WebView2 posts with chrome.webview.postMessage; the bridge speaks WebKit's form.
  std::string shim = "window.webkit = { messageHandlers: { " + std::string(kPageHandlerName) +
                     ": { postMessage: (m) => window.chrome.webview.postMessage(m) } } };\n";
  page.view->AddScriptToExecuteOnDocumentCreated(wide(shim + bridgeScript()).c_str(), nullptr);
}

// Creates the control inside the window, asynchronously; the loop runs meanwhile.
Status startView(Win32Page& page) {
  HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, nullptr, nullptr,
      Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [&page](HRESULT result, ICoreWebView2Environment* env) {
            if (FAILED(result)) {
              page.failure = "the WebView2 runtime is not installed";
              PostQuitMessage(0);
              return result;
            }
            return env->CreateCoreWebView2Controller(
                page.hwnd, Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                               [&page](HRESULT made, ICoreWebView2Controller* controller) {
                                 if (FAILED(made)) {
                                   page.failure = "the WebView2 runtime is not installed";
                                   PostQuitMessage(0);
                                   return made;
                                 }
                                 page.controller = controller;
                                 page.controller->get_CoreWebView2(&page.view);
                                 fitView(page);
                                 wireView(page);
                                 page.view->Navigate(wide(page.url).c_str());
                                 page.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                                 return S_OK;
                               })
                               .Get());
          })
          .Get());
  if (FAILED(hr)) return fail("the WebView2 runtime is not installed");
  return {};
}

}  // namespace

Status runWindow(const WindowSpec& spec, WindowLink& link) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail("cannot start COM for the window");
  Win32Page page{.url = spec.url, .link = &link};
  page.actions = actionsFor(page);
  page.hwnd = makeWindow(spec, page);
  if (!page.hwnd) {
    CoUninitialize();
    return fail("the WebView2 runtime is not installed");
  }
  if (auto started = startView(page); !started) {
    DestroyWindow(page.hwnd);
    CoUninitialize();
    return started;
  }
  ShowWindow(page.hwnd, SW_SHOW);
  link.attach(posterFor(page.hwnd), [] { PostQuitMessage(0); },
              [&page](const Notice& notice) { showNotification(notice, page.hwnd); });

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  link.detach();
  // Work posted before the link let go: run it while the window still stands.
  while (PeekMessageW(&msg, page.hwnd, kRunPosted, kRunPosted, PM_REMOVE)) DispatchMessageW(&msg);

  if (page.controller) page.controller->Close();
  DestroyWindow(page.hwnd);
  CoUninitialize();
  if (!page.failure.empty()) return fail(page.failure);
  return {};
}

}  // namespace korval
