#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/thread_priority.h"

namespace korval {

void lowerThreadPriority() {
  // On Linux a thread's nice value is its own (and passed on to the threads it creates);
  // elsewhere PRIO_PROCESS with the thread id has no such meaning, so it is Linux only.
#ifdef __linux__
  constexpr int kBackgroundNice = 10;  // about a tenth of a normal thread's share when both compete
  pid_t tid = pid_t(::syscall(SYS_gettid));
  int now = ::getpriority(PRIO_PROCESS, id_t(tid));
  if (now < kBackgroundNice) (void)::setpriority(PRIO_PROCESS, id_t(tid), kBackgroundNice);
#endif
}

}  // namespace korval
