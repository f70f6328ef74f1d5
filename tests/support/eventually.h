// Waiting in a test for something another thread or process brings about (header-only).
#pragma once

#include <chrono>
#include <thread>

namespace korval::testkit {

// Polls until pred holds or the limit passes; returns whether it held.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace korval::testkit
