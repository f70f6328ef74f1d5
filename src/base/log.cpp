/*
 * Writes each message to standard error, then adds it with the local time to a list that drops its
 * oldest entries beyond the limit.
 */
#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

namespace korval {

namespace {
// Guards the list; logMessage and logSnapshot hold it whenever they touch entries().
std::mutex logMu;
std::deque<std::string>& entries() {
  static std::deque<std::string> list;
  return list;
}

std::string localTimeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}
}  // namespace

void logMessage(std::string message) {
  // One write per line so concurrent lines do not interleave mid-line.
  std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);

  std::string entry = localTimeOfDay() + "  " + message;
  std::lock_guard lock(logMu);
  auto& list = entries();
  list.push_back(std::move(entry));
  while (list.size() > kActivityLogLimit) list.pop_front();
}

std::vector<std::string> logSnapshot() {
  std::lock_guard lock(logMu);
  // The copy is built before the lock is released, so callers can read it while other threads log.
  return {entries().begin(), entries().end()};
}

}  // namespace korval
