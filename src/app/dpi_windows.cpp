// Windows side of high-DPI awareness. The functions are looked up at run time: each exists
// only from some Windows version on, and a missing one is not an error.
#include "app/dpi.h"

#include <windows.h>

namespace korval {

namespace {

template <class Fn>
Fn lookup(const wchar_t* module, const char* name) {
  HMODULE m = ::GetModuleHandleW(module);
  if (!m) m = ::LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, name))) : nullptr;
}

}  // namespace

std::string enableHiDPI() {
  using ContextFn = BOOL(WINAPI*)(HANDLE);
  using AwarenessFn = HRESULT(WINAPI*)(int);
  using AwareFn = BOOL(WINAPI*)();
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is the handle value -4.
  if (auto fn = lookup<ContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext");
      fn && fn(reinterpret_cast<HANDLE>(intptr_t(-4))))
    return "per-monitor v2";
  // PROCESS_PER_MONITOR_DPI_AWARE = 2.
  if (auto fn = lookup<AwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness"); fn && SUCCEEDED(fn(2)))
    return "per-monitor (legacy)";
  if (auto fn = lookup<AwareFn>(L"user32.dll", "SetProcessDPIAware"); fn && fn())
    return "system-wide (legacy)";
  return "";
}

int displayScale() {
  using DpiFn = UINT(WINAPI*)();
  auto fn = lookup<DpiFn>(L"user32.dll", "GetDpiForSystem");
  UINT dpi = fn ? fn() : 0;
  return int(dpi * 100 / 96);
}

}  // namespace korval
