// Raw exchanges with a loopback server, for requests no HTTP client would send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "server/server_support.h"

namespace korval::testkit {

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

// With MSG_NOSIGNAL, writing to a connection the peer has closed returns -1 instead of raising
// SIGPIPE.
long sendSome(int socket, const char* data, size_t size) { return ::send(socket, data, size, MSG_NOSIGNAL); }

long receiveSome(int socket, char* buffer, size_t size) { return ::recv(socket, buffer, size, 0); }

void closeSocket(int socket) { ::close(socket); }

}  // namespace korval::testkit
