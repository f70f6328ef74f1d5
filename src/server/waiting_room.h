// The connections that wait for their next request, watched by one thread: a connection is
// handed on only when a whole request has arrived, so idle and slow peers hold no worker.
//
// A connection may stay idle for idleLimit; once the first byte of a request has arrived the
// whole request must follow within requestLimit. Beyond capacity waiting connections, the one
// that has waited longest is let go, so no number of local connections exhausts the process.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/socket_io.h"

namespace korval {

struct Connection {
  socket_t sock = INVALID_SOCKET;
  std::string received;  // bytes of the next request already read
  size_t served = 0;     // requests answered on it so far
};

struct WaitingLimits {
  std::chrono::milliseconds idleLimit;
  std::chrono::milliseconds requestLimit;
  size_t capacity;
  size_t bodyLimit;  // bodies up to this length are awaited before the request is handed on
};

class WaitingRoom {
 public:
  using Ready = std::function<void(Connection)>;

  // Starts the watching thread; ready receives each connection whose request has arrived.
  WaitingRoom(WaitingLimits limits, Ready ready);
  ~WaitingRoom();  // stop()
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  // Takes a new connection, or one whose request was answered. Closed once stopped.
  void admit(Connection c);
  // Closes every waiting connection and ends the thread.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    Connection conn;
    Clock::time_point since;
    Clock::time_point deadline;
  };

  void run();
  void takeAdmitted(Clock::time_point now);
  // Reads what arrived; false when the connection is done with (handed on or closed).
  bool receive(Waiting& w, Clock::time_point now);
  // Hands the connection on when its request is complete; false when it is done with.
  bool handOnIfComplete(Waiting& w);
  void shedOldest();

  WaitingLimits limits_;
  Ready ready_;
  Waker waker_;
  std::mutex mu_;
  std::vector<Connection> admitted_;  // under mu_
  bool stopping_ = false;             // under mu_
  std::vector<Waiting> waiting_;      // the watching thread's own
  std::thread thread_;
};

}  // namespace korval
