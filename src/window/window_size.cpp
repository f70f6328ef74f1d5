/*
 * Scales the base size, multiplying before dividing to keep the fraction: 125 gives 1400 by 900.
 */
#include "window/window_size.h"

namespace korval {

namespace {

constexpr WindowSize kBaseSize{1120, 720};

}  // namespace

WindowSize windowSizeFor(int scalePercent) {
  if (scalePercent <= 0) return kBaseSize;
  return {kBaseSize.width * scalePercent / 100, kBaseSize.height * scalePercent / 100};
}

}  // namespace korval
