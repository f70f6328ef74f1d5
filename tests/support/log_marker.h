// What the activity log said during a piece of a test:
//
//   LogMarker log;
//   ... act ...
//   EXPECT_TRUE(log.contains("update failed after "));
//   EXPECT_EQ(log.since(), (std::vector<std::string>{"..."}));
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace korval::testkit {

class LogMarker {
 public:
  LogMarker();
  // The messages (time stamps removed) logged after the marker, oldest first.
  std::vector<std::string> since() const;
  // Whether a message since the marker contains text.
  bool contains(std::string_view text) const;
  // Waits until a message containing text was logged since the marker.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  std::string mark_;
};

}  // namespace korval::testkit
