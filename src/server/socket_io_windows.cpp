/*
 * Does the socket work with Winsock calls: receives and sends report through outcome, pollSockets
 * waits with WSAPoll, and a Waker's datagram to itself over loopback ends that wait from another
 * thread.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "server/socket_io.h"

namespace korval {

namespace {

// WSAGetLastError holds the calling thread's latest error, so no other Winsock call may come
// between the one judged and this.
SocketIo outcome(int n) {
  if (n > 0) return {SocketIo::Moved, size_t(n)};
  if (n == 0) return {SocketIo::Closed};
  int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK || err == WSAEINTR) return {SocketIo::WouldBlock};
  return {SocketIo::Failed};
}

}  // namespace

bool prepareConnection(socket_t sock) {
  u_long yes = 1;
  return ioctlsocket(sock, FIONBIO, &yes) == 0 &&
         SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
}

SocketIo receiveSome(socket_t sock, char* data, size_t size) {
  return outcome(::recv(sock, data, int(size), 0));
}

SocketIo sendSome(socket_t sock, const char* data, size_t size) {
  SocketIo io = outcome(::send(sock, data, int(size), 0));
  // Only for a receive does 0 bytes mean that the peer has finished; a send that moved nothing is
  // simply tried again later.
  return io.kind == SocketIo::Closed ? SocketIo{SocketIo::WouldBlock} : io;
}

void closeConnection(socket_t sock) {
  ::shutdown(sock, SD_BOTH);
  ::closesocket(sock);
}

bool pollSockets(std::vector<PollEntry>& entries, std::chrono::milliseconds limit) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(entries.size());
  for (const auto& e : entries)
    fds.push_back({e.sock, short(e.wantWrite ? POLLWRNORM : POLLRDNORM), 0});
  // A negative timeout would make WSAPoll wait without end, hence the floor of 0.
  int n = WSAPoll(fds.data(), ULONG(fds.size()), INT(std::max<long long>(0, limit.count())));
  if (n == SOCKET_ERROR) return false;
  for (size_t i = 0; i < entries.size(); ++i) entries[i].ready = fds[i].revents != 0;
  return true;
}

// WSAPoll takes sockets only: the waker is a connected pair of loopback UDP sockets.
Waker::Waker() {
  socket_t a = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  socket_t b = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // The order matters: bind with port 0 lets the system pick a free port, getsockname writes that
  // port into addr, and connect then gives b its destination, so wake can send without an address.
  // The reading socket a must be non-blocking, or drain would hang once it is empty.
  bool ok = a != INVALID_SOCKET && b != INVALID_SOCKET &&
            ::bind(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(a, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            ::connect(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && prepareConnection(a);
  // Either socket may exist when a step fails; the members stay INVALID_SOCKET, so valid() reports
  // the failure.
  if (!ok) {
    if (a != INVALID_SOCKET) ::closesocket(a);
    if (b != INVALID_SOCKET) ::closesocket(b);
    return;
  }
  read_ = a;
  write_ = b;
}

Waker::~Waker() {
  if (read_ != INVALID_SOCKET) ::closesocket(read_);
  if (write_ != INVALID_SOCKET) ::closesocket(write_);
}

void Waker::wake() {
  char byte = 1;
  ::send(write_, &byte, 1, 0);
}

void Waker::drain() {
  char buf[64];
  // Each recv takes one datagram, so several wakes are cleared together here.
  while (::recv(read_, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace korval
