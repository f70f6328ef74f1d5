// The games this launcher started that have not exited yet. Play refuses a second copy and
// the sync actions leave the files alone while one runs. A handle is cheap to copy: each exit
// watcher keeps one, and may outlive the launcher object that made it.
//
// It also keeps how the last game ended when it ended badly soon after it started, so that the
// page can say so in place of a game that simply went away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korval {

// A game that ended abnormally within kEarlyExitWindow of its start.
struct EarlyExit {
  int64_t launch = 0;        // which start it ended: 1 for the first game of this run
  std::string how;           // "exit status 1", or why its end could not be known
  std::optional<int> code;   // the exit status, when there is one
  std::chrono::seconds ran{0};
  bool operator==(const EarlyExit&) const = default;
};

// A game that ends badly within this time of Play never really ran.
inline constexpr std::chrono::seconds kEarlyExitWindow{60};

class LaunchedGames {
 public:
  LaunchedGames() : shared_(std::make_shared<Shared>()) {}

  bool running() const { return shared_->count.load() > 0; }
  // Counts a new game; returns its launch number. A new start ends the last one's report.
  int64_t started() {
    std::lock_guard lock(shared_->mu);
    shared_->count.fetch_add(1);
    shared_->early.reset();
    return ++shared_->launches;
  }
  // Called once for every started game when it ended; code is its exit status when known,
  // how says it in words ("exit status 1").
  void exited(int64_t launch, std::optional<int> code, std::string how, std::chrono::seconds ran) {
    std::lock_guard lock(shared_->mu);
    shared_->count.fetch_sub(1);
    if (code == 0 || ran >= kEarlyExitWindow) return;
    shared_->early = EarlyExit{launch, std::move(how), code, ran};
  }
  // How the last game ended, when it ended badly at once and no game started since.
  std::optional<EarlyExit> earlyExit() const {
    std::lock_guard lock(shared_->mu);
    return shared_->early;
  }

 private:
  struct Shared {
    std::atomic<int> count{0};
    std::mutex mu;  // launches and early
    int64_t launches = 0;
    std::optional<EarlyExit> early;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace korval
