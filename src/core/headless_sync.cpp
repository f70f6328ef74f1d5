#include "core/modes.h"

#include <cstdio>

namespace korval {

// Filled in by the sync engine.
int runHeadlessSync(Config&, bool) {
  std::fputs("error: headless sync is not available in this build\n", stderr);
  return 1;
}

}  // namespace korval
