// A plain TCP client connection with a connect time-out and one absolute deadline for every
// later read and write: the logon check and the realm probes speak raw TCP, not HTTP.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

class TcpConn {
 public:
  using Clock = std::chrono::steady_clock;

  TcpConn() = default;
  explicit TcpConn(int fd) : fd_(fd) {}  // adopts an open socket (the test realm's server side)
  TcpConn(TcpConn&& other) noexcept;
  TcpConn& operator=(TcpConn&& other) noexcept;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;
  ~TcpConn() { close(); }

  // Every read and write after this fails with "i/o timeout" once the time point has passed,
  // however the bytes trickle in: the deadline covers the whole exchange, not each call.
  void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  Status writeAll(std::string_view data);
  // Exactly n bytes, or an error: "EOF" when the peer closed before the first byte,
  // "unexpected EOF" when it closed in the middle, "i/o timeout" past the deadline.
  Result<std::string> readExact(size_t n);

  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  // Waits until the socket is ready for events (POLLIN/POLLOUT) or the deadline passes.
  Status waitReady(short events);

  int fd_ = -1;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// Opens a connection to "host:port" ("[v6]:port" for IPv6 literals). Name resolution and the
// connection attempts together take at most timeout.
Result<TcpConn> dialTCP(std::string_view address, std::chrono::milliseconds timeout);

}  // namespace korval
