/*
 * Finds a loopback address with both fixed ports unused and starts the test realm there. The
 * search only probes the ports and lets go of them, so another process can take one before the
 * realm does. The constructor therefore answers a failed start by trying again, and throws with
 * the last error after ten attempts.
 */
#include "support/logon_realm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace korval::testkit {

namespace {

bool portFree(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without SO_REUSEADDR, old connections in TIME_WAIT could make the port look taken; a listening
  // socket still makes bind fail.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// 127.0.0.0/8 holds more addresses than there are process ids: each test process starts from
// its own and moves on only when another run holds that one.
std::string quietLoopbackHost(int attempt) {
  for (;; ++attempt) {
    uint32_t n = (uint32_t(::getpid()) + uint32_t(attempt) * 4194301u) % (250u * 256u * 250u);
    std::string host = "127." + std::to_string(2 + n / (256 * 250)) + "." +
                       std::to_string((n / 250) % 256) + "." + std::to_string(2 + n % 250);
    if (portFree(host, 3724) && portFree(host, 8085)) return host;
  }
}

LogonRealm::LogonRealm(LogonRealmOptions o) {
  std::string lastError;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string host = quietLoopbackHost(attempt);
    testkit::DevRealmOptions options{.dir = published_.path(), .args = {"--logon", host}};
    if (!o.world) options.args.insert(options.args.end(), {"--world", "none"});
    for (const auto& a : o.accounts) options.args.insert(options.args.end(), {"--account", a});
    if (!o.logonFault.empty()) options.args.insert(options.args.end(), {"--logon-fault", o.logonFault});
    options.args.insert(options.args.end(), o.args.begin(), o.args.end());
    auto realm = testkit::DevRealm::start(options);
    if (realm) {
      host_ = host;
      realm_ = std::move(*realm);
      return;
    }
    lastError = realm.error().text();  // most likely another run took the address meanwhile
  }
  throw std::runtime_error("the test realm did not start: " + lastError);
}

}  // namespace korval::testkit
