/*
 * Does the socket work with POSIX calls: receives and sends report through outcome, pollSockets
 * does the waiting, and a Waker's pipe lets another thread cut that wait short.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "server/socket_io.h"

namespace korval {

namespace {

// Reads errno, so it must run straight after the call it judges. An interrupted call counts as
// WouldBlock, since the connection itself is still usable.
SocketIo outcome(ssize_t n) {
  if (n > 0) return {SocketIo::Moved, size_t(n)};
  if (n == 0) return {SocketIo::Closed};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {SocketIo::WouldBlock};
  return {SocketIo::Failed};
}

}  // namespace

bool prepareConnection(socket_t sock) {
  int flags = fcntl(sock, F_GETFL);
  return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0 &&
         fcntl(sock, F_SETFD, FD_CLOEXEC) == 0;
}

SocketIo receiveSome(socket_t sock, char* data, size_t size) {
  return outcome(::recv(sock, data, size, 0));
}

SocketIo sendSome(socket_t sock, const char* data, size_t size) {
  // Without MSG_NOSIGNAL, sending to a peer that has gone raises SIGPIPE, which by default ends
  // the process.
  SocketIo io = outcome(::send(sock, data, size, MSG_NOSIGNAL));
  return io.kind == SocketIo::Closed ? SocketIo{SocketIo::WouldBlock} : io;
}

void closeConnection(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

bool pollSockets(std::vector<PollEntry>& entries, std::chrono::milliseconds limit) {
  std::vector<pollfd> fds;
  fds.reserve(entries.size());
  for (const auto& e : entries)
    fds.push_back({e.sock, short(e.wantWrite ? POLLOUT : POLLIN), 0});
  // poll takes a negative time as no limit at all, so an overdue deadline has to become 0.
  int n = ::poll(fds.data(), nfds_t(fds.size()), int(std::max<long long>(0, limit.count())));
  // An interrupted wait is no failure; the ready flags then stay as the caller set them.
  if (n < 0) return errno == EINTR;
  for (size_t i = 0; i < entries.size(); ++i) entries[i].ready = fds[i].revents != 0;
  return true;
}

Waker::Waker() {
  int fds[2];
  // Non-blocking ends let drain stop at an empty pipe and keep wake from stalling on a full one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_ = fds[0];
  write_ = fds[1];
}

Waker::~Waker() {
  if (read_ != INVALID_SOCKET) ::close(read_);
  if (write_ != INVALID_SOCKET) ::close(write_);
}

void Waker::wake() {
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(write_, &byte, 1);  // a full pipe already wakes
}

void Waker::drain() {
  char buf[64];
  while (::read(read_, buf, sizeof buf) > 0) {
  }
}

}  // namespace korval
