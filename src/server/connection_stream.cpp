#include "server/connection_stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "server/socket_io.h"

namespace korval {

ConnectionStream::ConnectionStream(socket_t sock, std::string received,
                                   Clock::time_point readDeadline,
                                   std::chrono::milliseconds writeLimit)
    : sock_(sock), received_(std::move(received)), readDeadline_(readDeadline), writeLimit_(writeLimit) {}

bool ConnectionStream::waitUntil(bool write, Clock::time_point until) const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  if (left.count() <= 0) return false;
  std::vector<PollEntry> entry{{sock_, write}};
  return pollSockets(entry, left) && entry[0].ready;
}

bool ConnectionStream::is_readable() const {
  return consumed_ < received_.size() || waitUntil(false, readDeadline_);
}

bool ConnectionStream::is_writable() const { return waitUntil(true, Clock::now() + writeLimit_); }

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (consumed_ < received_.size()) {
    size_t n = std::min(size, received_.size() - consumed_);
    std::memcpy(ptr, received_.data() + consumed_, n);
    consumed_ += n;
    return ssize_t(n);
  }
  for (;;) {
    SocketIo io = receiveSome(sock_, ptr, size);
    if (io.kind == SocketIo::Moved) return ssize_t(io.bytes);
    if (io.kind == SocketIo::Closed) return 0;
    if (io.kind == SocketIo::Failed || !waitUntil(false, readDeadline_)) return -1;
  }
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  std::string_view data(ptr, size);
  // The reply's head is written at once, before its body; an interim "100 Continue" is not it.
  if (!headWritten_ && data.starts_with("HTTP/1.1 ") && !data.starts_with("HTTP/1.1 1")) {
    headWritten_ = true;
    size_t end = data.find("\r\n\r\n");
    replySaidClose_ = data.substr(0, end).find("\r\nConnection: close") != std::string_view::npos;
  }
  auto until = Clock::now() + writeLimit_;
  for (;;) {
    SocketIo io = sendSome(sock_, ptr, size);
    if (io.kind == SocketIo::Moved) return ssize_t(io.bytes);
    if (io.kind == SocketIo::Failed || !waitUntil(true, until)) return -1;
  }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  socketAddress(sock_, true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  socketAddress(sock_, false, ip, port);
}

std::string ConnectionStream::takeUnread() { return received_.substr(consumed_); }

}  // namespace korval
