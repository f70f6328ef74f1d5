// What a connection does the same on every platform; the sockets themselves are in
// tcp_posix.cpp and tcp_windows.cpp.
#include "account/tcp.h"

namespace korval {

TcpConn::TcpConn(TcpConn&& other) noexcept : fd_(other.fd_), deadline_(other.deadline_) {
  other.fd_ = -1;
}

TcpConn& TcpConn::operator=(TcpConn&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    deadline_ = other.deadline_;
    other.fd_ = -1;
  }
  return *this;
}

}  // namespace korval
