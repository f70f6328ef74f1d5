// SIGINT and SIGTERM become a byte on a pipe; waitForStopRequest reads it. A handler (not a
// blocked mask and sigwait) because the window's toolkit starts threads of its own that do
// not keep a blocked mask, and a blocked mask would pass on to every program started.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "app/signals.h"

namespace korval {

namespace {

// The one value a signal handler can reach is a process-wide one: the stop pipe's two ends.
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  char byte = 1;
  int saved = errno;
  (void)!::write(stopPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void holdStopRequests() {
  if (stopPipe[0] >= 0) return;
  if (::pipe2(stopPipe, O_CLOEXEC) != 0) return;
  // A full pipe already holds a request; the handler must never block.
  ::fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void waitForStopRequest() {
  char byte = 0;
  while (::read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

void requestStop() { onStopSignal(0); }

}  // namespace korval
