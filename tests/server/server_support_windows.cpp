// Raw exchanges with a loopback server, for requests no HTTP client would send (Winsock).
#include <winsock2.h>

#include <stdexcept>

#include "base/win32_windows.h"
#include "server/server_support.h"

namespace korval::testkit {

int connectLoopback(int port) {
  // Winsock has to be started in the process first, or the socket call below fails.
  if (!win32::startWinsock()) throw std::runtime_error("Winsock did not start");
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(u_short(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    throw std::runtime_error("connect failed");
  }
  return int(s);
}

// Winsock takes an int length, so size has to fit in one.
long sendSome(int socket, const char* data, size_t size) { return ::send(SOCKET(socket), data, int(size), 0); }

long receiveSome(int socket, char* buffer, size_t size) { return ::recv(SOCKET(socket), buffer, int(size), 0); }

void closeSocket(int socket) { ::closesocket(SOCKET(socket)); }

}  // namespace korval::testkit
