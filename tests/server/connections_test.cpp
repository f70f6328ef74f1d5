// Connections as other local programs may hold them: idle, slow, hostile. The page's state
// poll must be answered whatever they do, and no request may wait on a peer for long.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "server/request_arrival.h"
#include "server/server_support.h"

namespace korval::testkit {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Makes recv fail with EAGAIN once the limit has passed, so a server that never answers fails the
// test instead of hanging it.
void setReceiveLimit(int fd, std::chrono::seconds limit) {
  timeval tv{.tv_sec = limit.count(), .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// MSG_NOSIGNAL matters because the drippers keep writing after the server has closed on them: the
// send then fails instead of raising SIGPIPE and ending the test program. A partial send also
// counts as failure.
bool sendText(int fd, std::string_view text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

// Whether the server closed the connection (as opposed to the wait running out).
bool closedByServer(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  while (n > 0) n = ::recv(fd, &c, 1, 0);
  // Zero is an orderly close and ECONNRESET an abrupt one; both count. A timeout leaves EAGAIN and
  // gives false, so callers must set a receive limit first or this may block for good. Anything
  // the server sent before closing is read and dropped.
  return n == 0 || errno == ECONNRESET;
}

// A raw request from tests/fixtures/server with {host}, {port} and {token} filled in.
std::string fixtureRequest(const std::string& name, RunningServer& srv) {
  std::ifstream in(std::string(KORVAL_SOURCE_DIR) + "/tests/fixtures/server/" + name);
  std::stringstream text;
  text << in.rdbuf();
  // The fixtures are stored with plain newlines, while HTTP needs CRLF. A fixture saved with CRLF
  // would end up with a doubled carriage return.
  std::string r = replaceAll(text.str(), "\n", "\r\n");
  r = replaceAll(r, "{host}", srv.hostHeader());
  r = replaceAll(r, "{port}", std::to_string(srv.port()));
  return replaceAll(r, "{token}", srv.server->apiToken());
}

// Connections that send a header line every second and never finish their request.
class Drippers {
 public:
  Drippers(int port, int count) {
    // All descriptors are in place before the thread starts, and the list doesn't change while it
    // runs, so the thread reads it without a lock.
    for (int i = 0; i < count; ++i) {
      fds_.push_back(connectLoopback(port));
      sendText(fds_.back(), "GET / HTTP/1.1\r\n");
    }
    thread_ = std::thread([this] {
      for (int line = 0; !stop_; ++line) {
        for (int fd : fds_) sendText(fd, "X-Drip-" + std::to_string(line) + ": 1\r\n");
        // The one-second pause is cut into ten slices of 100 ms so that the destructor needn't
        // wait out a whole second.
        for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~Drippers() {
    stop_ = true;
    // Join before closing: otherwise the thread could write to a descriptor number that has since
    // been reused for another connection.
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  // The descriptor stays owned by this object, which closes it; callers may only read from it. The
  // count must have been at least 1.
  int first() const { return fds_.front(); }

 private:
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Connections, PageAnswersWhileIdleAndDrippingConnectionsAreOpen) {
  RunningServer srv;
  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) idle.push_back(connectLoopback(srv.port()));
  Drippers drippers(srv.port(), 64);
  std::this_thread::sleep_for(1500ms);  // every dripper has sent more than one line

  int fd = connectLoopback(srv.port());
  setReceiveLimit(fd, 20s);
  std::string req = "GET /api/state HTTP/1.1\r\nHost: " + srv.hostHeader() +
                    "\r\nX-Korval-Token: " + srv.server->apiToken() + "\r\nConnection: close\r\n\r\n";
  auto start = Clock::now();
  ASSERT_TRUE(sendText(fd, req));
  char buf[16] = {};
  // Exactly the 12 characters of "HTTP/1.1 200". The zeroed 16-byte buffer keeps them terminated
  // for the string comparison, and the latency covers the time to the status, not the whole body.
  ssize_t n = ::recv(fd, buf, 12, MSG_WAITALL);
  auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ::close(fd);
  for (int c : idle) ::close(c);
  std::printf("state poll answered in %lld ms beside 500 idle and 64 dripping connections\n",
              static_cast<long long>(latency.count()));
  ASSERT_EQ(n, 12);
  EXPECT_EQ(std::string(buf), "HTTP/1.1 200");
  EXPECT_LT(latency, 1s);
}

TEST(Connections, SlowRequestsAndIdleConnectionsAreLetGo) {
  RunningServer srv;
  Drippers dripper(srv.port(), 1);
  int idle = connectLoopback(srv.port());
  setReceiveLimit(dripper.first(), 20s);
  setReceiveLimit(idle, 20s);
  // Both limits below count from this one moment, so the idle connection has 9 seconds in all, not
  // 9 more after the dripper's close.
  auto start = Clock::now();
  EXPECT_TRUE(closedByServer(dripper.first()));
  // A new line each second would keep renewing a limit that applies per read; only a limit on the
  // whole header block ends this within 6 seconds.
  EXPECT_LT(Clock::now() - start, 6s) << "a request's header block had no overall time limit";
  EXPECT_TRUE(closedByServer(idle));
  EXPECT_LT(Clock::now() - start, 9s) << "an idle connection was kept too long";
  ::close(idle);
}

TEST(Connections, KeptAliveConnectionServesPipelinedRequestsInOrder) {
  RunningServer srv;
  std::string host = "Host: " + srv.hostHeader() + "\r\nX-Korval-Token: " + srv.server->apiToken();
  std::string cancel = "POST /api/cancel HTTP/1.1\r\n" + host +
                       "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  // Only the second request asks for the close, so the first must leave the connection open for
  // it. Both are passed on as one string.
  std::string state = "GET /api/state HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n\r\n";
  std::string raw = rawSend(srv.port(), cancel + state);
  // Searching from index 1 skips the first reply's own status line. Looking for "version" from
  // this position on then shows that the state reply came second.
  auto second = raw.find("HTTP/1.1 ", 1);
  ASSERT_NE(second, std::string::npos) << raw;
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw;
  EXPECT_NE(raw.find("{\"ok\":true}"), std::string::npos) << raw;
  EXPECT_TRUE(raw.substr(second).starts_with("HTTP/1.1 200")) << raw;
  EXPECT_NE(raw.find("\"version\"", second), std::string::npos) << raw;
}

TEST(Connections, RequestWithTwoHostHeadersIsRefused) {
  RunningServer srv;
  // Both orders are tried, because a server that just took the first or the last Host header would
  // pass one of them.
  for (const char* name : {"host_good_then_evil.http", "host_evil_then_good.http"}) {
    auto r = rawExchange(srv.port(), fixtureRequest(name, srv));
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.body, "more than one Host header\n") << name;
  }
}

TEST(Connections, BodyLengthsThatCannotBeReadAreAnsweredAtOnce) {
  RunningServer srv;
  struct Case {
    const char* fixture;
    int status;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"length_negative.http", 400, "malformed Content-Length\n"},
      {"length_conflicting.http", 400, "malformed Content-Length\n"},
      {"length_over_any_limit.http", 413, "request body too large (limit 1.0 MB)\n"},
  };
  for (const auto& c : cases) {
    // The body is never sent: the answer must not wait for it.
    int fd = connectLoopback(srv.port());
    // A server that waited for the missing body would run into this limit, leaving raw without the
    // expected answer.
    setReceiveLimit(fd, 3s);
    ASSERT_TRUE(sendText(fd, fixtureRequest(c.fixture, srv)));
    std::string raw;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, size_t(n));
    ::close(fd);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 " + std::to_string(c.status))) << c.fixture << ": " << raw;
    EXPECT_TRUE(raw.ends_with(c.body)) << c.fixture << ": " << raw;
    // Exactly one such header is allowed: none would leave the client unsure of the close, and two
    // would mean that two places add it.
    size_t closes = 0;
    for (size_t at = 0; (at = raw.find("Connection: close", at)) != std::string::npos; ++at) ++closes;
    EXPECT_EQ(closes, 1u) << c.fixture << ": " << raw;
  }
  // A body the server may accept is awaited, but only for the few seconds a request may take.
  int fd = connectLoopback(srv.port());
  // Longer than the 6 seconds allowed below, so a late close is told apart from no close at all.
  setReceiveLimit(fd, 10s);
  ASSERT_TRUE(sendText(fd, fixtureRequest("length_over_route_limit.http", srv)));
  auto start = Clock::now();
  EXPECT_TRUE(closedByServer(fd));
  EXPECT_LT(Clock::now() - start, 6s);
  ::close(fd);
}

// Complete means that the request can be answered now, not that it is valid. A length over the
// limit of 1u << 20 (1048576) bytes or a malformed one is Complete without its body, since waiting
// couldn't change the refusal. With length 4, "{}" is 2 bytes and Partial, while "{}{}" is
// Complete.
TEST(RequestArrival, WaitsForTheHeaderBlockAndTheAnnouncedBody) {
  struct Case {
    std::string received;
    Arrival arrival;
  };
  const std::vector<Case> cases = {
      {"", Arrival::Partial},
      {"GET / HTTP/1.1\r\nHost: x\r\n", Arrival::Partial},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", Arrival::Complete},
      {"POST / HTTP/1.1\r\ncontent-length: 4\r\n\r\n{}", Arrival::Partial},
      {"POST / HTTP/1.1\r\ncontent-length: 4\r\n\r\n{}{}", Arrival::Complete},
      {"POST / HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n", Arrival::Complete},  // refused
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Arrival::Complete},         // refused
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Arrival::Complete},
      {"GET / HTTP/1.1\r\n" + std::string(kMaxHeaderBytes, 'x'), Arrival::TooLarge},
  };
  for (const auto& c : cases)
    EXPECT_EQ(requestArrival(c.received, 1u << 20), c.arrival) << c.received.substr(0, 60);
}

TEST(RequestArrival, ContentLengthIsDigitsNamingOneLength) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(declaredLength(V{}).kind, DeclaredLength::Absent);
  EXPECT_EQ(declaredLength(V{"12"}).bytes, 12u);
  // Repeating the same length is accepted, as it still names one length; "12" with "13" below does
  // not.
  EXPECT_EQ(declaredLength(V{"12", "12"}).kind, DeclaredLength::Valid);
  // The last value has twenty digits and exceeds the largest 64-bit number, 18446744073709551615,
  // so overflow must be rejected rather than wrapped. Each list needs at least one element,
  // because the failure message reads front().
  for (V bad : {V{"-1"}, V{""}, V{"1e3"}, V{"+5"}, V{"12", "13"}, V{"99999999999999999999"}})
    EXPECT_EQ(declaredLength(bad).kind, DeclaredLength::Malformed) << bad.front();
}

}  // namespace
}  // namespace korval::testkit
