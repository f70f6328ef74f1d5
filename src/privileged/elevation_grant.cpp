/*
 * Guards one operation name and its mint time with a mutex.
 */
#include "privileged/elevation_grant.h"

namespace korval {

void ElevationGrant::mint(std::string_view op) {
  auto now = now_();
  std::lock_guard lock(mu_);
  op_ = op;
  at_ = now;
}

bool ElevationGrant::take(std::string_view op) {
  auto now = now_();
  std::lock_guard lock(mu_);
  // A permit aged exactly 300 seconds still passes.
  bool valid = !op_.empty() && op_ == op && now - at_ <= kElevationGrantLifetime;
  op_.clear();
  return valid;
}

}  // namespace korval
