#include "base/task_group.h"

namespace korval {

bool waitFor(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is never true, so a spurious wakeup goes back to waiting; only the timeout or a
  // stop request ends it.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

TaskGroup::~TaskGroup() { stop(); }

void TaskGroup::spawn(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  // Checked under the lock: stop() requests the stop before it takes the same lock, so a thread is
  // either refused here or already in the list that stop() joins.
  if (stop_.stop_requested()) return;
  threads_.emplace_back([fn = std::move(fn), token = stop_.get_token()] { fn(token); });
}

void TaskGroup::every(std::chrono::milliseconds period, std::function<void()> fn,
                      std::chrono::milliseconds firstDelay) {
  spawn([period, firstDelay, fn = std::move(fn)](std::stop_token stop) {
    if (firstDelay.count() > 0 && !waitFor(stop, firstDelay)) return;
    while (!stop.stop_requested()) {
      fn();
      if (!waitFor(stop, period)) return;
    }
  });
}

void TaskGroup::stop() {
  stop_.request_stop();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    // Joining happens outside the lock, so a task that calls spawn() while stopping is not
    // blocked.
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace korval
