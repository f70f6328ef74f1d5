#include "support/log_marker.h"

#include <atomic>

#include "base/log.h"
#include "support/eventually.h"

namespace korval::testkit {

namespace {
std::string messageOf(const std::string& entry) {
  return entry.size() > 10 ? entry.substr(10) : entry;  // "HH:MM:SS  message"
}
}  // namespace

// A unique line in the log marks the place: the log is bounded and lines repeat, so counts
// and contents alone cannot.
LogMarker::LogMarker() {
  static std::atomic<int> counter{0};
  mark_ = "(test log marker " + std::to_string(++counter) + ")";
  logMessage(mark_);
}

std::vector<std::string> LogMarker::since() const {
  std::vector<std::string> now = logSnapshot();
  size_t start = now.size();
  for (size_t i = now.size(); i-- > 0;)
    if (messageOf(now[i]) == mark_) {
      start = i + 1;
      break;
    }
  std::vector<std::string> out;
  for (size_t i = start; i < now.size(); ++i) out.push_back(messageOf(now[i]));
  return out;
}

bool LogMarker::contains(std::string_view text) const {
  for (const auto& m : since())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

bool LogMarker::waitFor(std::string_view text, std::chrono::milliseconds limit) const {
  return eventually([&] { return contains(text); }, limit);
}

}  // namespace korval::testkit
