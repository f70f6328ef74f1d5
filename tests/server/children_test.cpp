// Programs the launcher starts (the game, the browser, the file manager) run while the browser
// holds kept-alive connections: a connection the server closes must read as closed even then,
// or the browser would keep sending its polls into it for as long as the game runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"
#include "server/server_support.h"

namespace korval::testkit {
namespace {

std::string readUntilClosed(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  return got;
}

TEST(ChildProcesses, DoNotKeepTheServersConnectionsOpen) {
  RunningServer srv;
  int fd = connectLoopback(srv.port());
  timeval limit{.tv_sec = 3, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head = "GET /api/state HTTP/1.1\r\nHost: " + srv.hostHeader() +
                     "\r\nX-Korval-Token: " + srv.server->apiToken() + "\r\n";
  // A first request leaves the connection open on the server's side ...
  std::string first = head + "\r\n";
  ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), ssize_t(first.size()));
  char c;
  ASSERT_EQ(::recv(fd, &c, 1, 0), 1);
  // ... while a program is started ...
  auto child = startProcess({"sleep", "30"});
  ASSERT_TRUE(child) << child.error().text();
  // ... and when the server closes the connection, the browser sees it closed.
  std::string last = head + "Connection: close\r\n\r\n";
  ::send(fd, last.data(), last.size(), MSG_NOSIGNAL);
  readUntilClosed(fd);
  bool closed = errno != EAGAIN && errno != EWOULDBLOCK;
  ::close(fd);
  ::kill(*child, SIGKILL);
  (void)waitProcess(*child);
  EXPECT_TRUE(closed) << "the connection stayed open in the child process";
}

}  // namespace
}  // namespace korval::testkit
