// The games this launcher started that have not exited yet. Play refuses a second copy and
// the sync actions leave the files alone while one runs. A handle is cheap to copy: each exit
// watcher keeps one, and may outlive the launcher object that made it.
#pragma once

#include <atomic>
#include <memory>

namespace korval {

class LaunchedGames {
 public:
  LaunchedGames() : count_(std::make_shared<std::atomic<int>>(0)) {}

  bool running() const { return count_->load() > 0; }
  void started() { count_->fetch_add(1); }
  void exited() { count_->fetch_sub(1); }

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

}  // namespace korval
