// One connection as httplib reads and writes it: first the bytes already received, then the
// socket, with every read of a request ending at one deadline for the whole request (not a
// limit per read, which a peer sending a byte now and then would never reach).
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

namespace korval {

class ConnectionStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionStream(socket_t sock, std::string received, Clock::time_point readDeadline,
                   std::chrono::milliseconds writeLimit);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

  // Whether the reply written said "Connection: close" (a refused body was left unread).
  bool replySaidClose() const { return replySaidClose_; }
  // The bytes received beyond the request that was answered (the next one, pipelined).
  std::string takeUnread();

 private:
  bool waitUntil(bool write, Clock::time_point until) const;

  socket_t sock_;
  std::string received_;
  size_t consumed_ = 0;
  Clock::time_point readDeadline_;
  std::chrono::milliseconds writeLimit_;
  bool headWritten_ = false;
  bool replySaidClose_ = false;
};

}  // namespace korval
