// The background threads of one run, stopped together: every task gets the group's stop
// token, waits through waitFor() so a stop ends its pause at once, and is joined by stop().
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace korval {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();  // stop()
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn on its own thread until it returns; fn should return soon after a stop request.
  void spawn(std::function<void(std::stop_token)> fn);
  // Runs fn, then waits period after it ended, again and again until stopped. With
  // firstDelay the first run waits that long.
  void every(std::chrono::milliseconds period, std::function<void()> fn,
             std::chrono::milliseconds firstDelay = std::chrono::milliseconds(0));

  std::stop_token token() const { return stop_.get_token(); }
  bool stopRequested() const { return stop_.stop_requested(); }
  // Asks every task to stop, then joins them all. Later calls do nothing more.
  void stop();

 private:
  std::stop_source stop_;
  std::mutex mu_;
  std::vector<std::jthread> threads_;
};

// Waits for the time given or until stop is requested; false when stop was requested.
bool waitFor(std::stop_token stop, std::chrono::milliseconds d);

}  // namespace korval
