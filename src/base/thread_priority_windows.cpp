/*
 * Lowers the calling thread to just below normal priority, ignoring any refusal.
 */
#include <windows.h>

#include "base/thread_priority.h"

namespace korval {

void lowerThreadPriority() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace korval
