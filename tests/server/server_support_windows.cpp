// Raw exchanges with a loopback server, for requests no HTTP client would send (Winsock).
#include <winsock2.h>

#include <stdexcept>

#include "base/win32_windows.h"
#include "server/server_support.h"

namespace korval::testkit {

int connectLoopback(int port) {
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

std::string rawSend(int port, const std::string& request) {
  SOCKET s = SOCKET(connectLoopback(port));
  for (size_t sent = 0; sent < request.size();) {
    int n = ::send(s, request.data() + sent, int(request.size() - sent), 0);
    if (n <= 0) break;  // the server may refuse before reading everything
    sent += size_t(n);
  }
  std::string raw;
  char buf[65536];
  for (int n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) raw.append(buf, size_t(n));
  ::closesocket(s);
  return raw;
}

}  // namespace korval::testkit
