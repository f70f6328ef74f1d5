// For the tests of published updates: a simulated clock that runs schedules without sleeping,
// a loopback web server publishing documents, and launcher builds to publish.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "updates/clock.h"

namespace korval::testkit {

// Time stands still until a wait moves it. A wait ends at its limit, or earlier at the first
// scheduled action that leaves its signal pending; a wait without limit that nothing can end
// any more counts as stopped, which ends the loop under test.
class FakeClock final : public Clock {
 public:
  struct Wait {
    Duration limit;
    Duration startedAt;  // since the clock's start
    Duration endedAt;
    WaitEnd end;
  };

  TimePoint now() override;
  WaitEnd waitFor(WakeSignal* signal, Duration limit, std::stop_token stop) override;

  // Runs action once the simulated time reaches at (since the clock's start).
  void at(Duration at, std::function<void()> action);
  // Moves time on (for code that only reads the clock).
  void advance(Duration d);
  Duration elapsed();
  std::vector<Wait> waits();
  // How often now() was read: code that polls the clock shows that it looked again.
  int reads();

 private:
  static constexpr TimePoint kStart = TimePoint(std::chrono::hours(1000));
  std::mutex mu_;
  Duration now_{};
  std::multimap<Duration, std::function<void()>> scheduled_;
  std::vector<Wait> waits_;
  int reads_ = 0;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // Accept, Cache-Control
};

// Serves the replies put at each path (404 elsewhere) on a free loopback port; GET and HEAD.
// routes, when given, registers handlers of a test's own first.
class WebServer {
 public:
  explicit WebServer(const std::function<void(httplib::Server&)>& routes = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  void put(const std::string& path, Reply reply);
  std::string url(std::string_view path) const;  // "http://127.0.0.1:PORT" + path
  std::vector<SeenRequest> requests();
  std::vector<std::string> requestLines();  // "GET /path", oldest first

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::vector<SeenRequest> seen_;
};

// A plausible build of the Linux launcher (x86-64 ELF header), size bytes, bytes after the
// header derived from seed.
std::string elfBuild(size_t size, char seed = 'k');
// A Windows build ("MZ"), for refusals.
std::string windowsBuild(size_t size);
// SHA-256 of bytes as lower-case hex.
std::string sha256Hex(std::string_view bytes);

}  // namespace korval::testkit
