// Bulk work (downloading, hashing, looking at every file of a client) runs below the priority
// of the rest of the process, so that the page's requests are answered at once while a sync
// keeps both cores busy: the scheduler then gives a waking request thread the processor ahead
// of the sync's threads instead of a fair share after them.
#pragma once

namespace korval {

// Lowers the calling thread's scheduling priority one step for background work. On Linux
// the threads it starts afterwards inherit the lowered priority; on Windows each thread asks
// for itself. Failure is harmless and ignored (the work runs at normal priority).
void lowerThreadPriority();

}  // namespace korval
