// The connections that a leg's chunked downloads may open beyond the one each worker holds.
// One large file alone gets all of them; several large files at once share them, so a leg
// never holds more connections than the configured budget.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace korval {

class ConnectionBudget {
 public:
  explicit ConnectionBudget(int extra) : free_(extra < 0 ? 0 : extra) {}

  // Takes one connection, waiting while none is free; gives up (false) once stillWanted
  // answers false, which it is asked at least every 50 ms.
  bool acquire(const std::function<bool()>& stillWanted);
  void release();

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int free_;
};

}  // namespace korval
