/*
 * Counts the free connections under mu_: acquire takes one, release returns it and wakes a waiter.
 */
#include "sync/connbudget.h"

namespace korval {

bool ConnectionBudget::acquire(const std::function<bool()>& stillWanted) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!stillWanted()) return false;
    if (free_ > 0) {
      --free_;
      return true;
    }
    // Only release signals freed_, so the wait must time out for stillWanted to be asked again.
    freed_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void ConnectionBudget::release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace korval
