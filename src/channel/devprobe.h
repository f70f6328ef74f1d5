// Whether the realm publishes a developer build at all: a HEAD probe of the developer client
// manifest, repeated every 15 minutes, decides whether the page may offer the switch.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "base/http.h"

namespace korval {

inline constexpr std::chrono::seconds kDevProbePeriod{900};

class DevChannelProbe {
 public:
  // Probes url once: available() is true exactly when it answered 200 with a change tag.
  void probe(const http::Client& client, const std::string& url);
  bool available() const { return ok_.load(); }

 private:
  std::atomic<bool> ok_{false};
};

}  // namespace korval
