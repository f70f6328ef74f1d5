#include "core/modes.h"

#include <chrono>
#include <thread>

#include "base/log.h"

namespace korval {

// Filled in by the loopback server: for now the process only waits.
int runInteractive(Config&, const Options&) {
  logf("interactive mode is not available in this build yet");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace korval
