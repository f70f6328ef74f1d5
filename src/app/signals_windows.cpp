// Windows side of the stop requests: SetConsoleCtrlHandler turns Ctrl-C, Ctrl-Break and the
// console's close into a signalled event; waitForStopRequest waits on it
// (WaitForSingleObject), requestStop sets it (SetEvent).
#include <windows.h>

#include "app/signals.h"

namespace korval {

namespace {

HANDLE stopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleEvent(DWORD) {
  SetEvent(stopEvent());
  return TRUE;
}

}  // namespace

void holdStopRequests() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void waitForStopRequest() { WaitForSingleObject(stopEvent(), INFINITE); }

void requestStop() { SetEvent(stopEvent()); }

}  // namespace korval
