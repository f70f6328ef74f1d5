// The host and API guards where they run: on a real loopback socket, in their order.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/text.h"
#include "server/guards.h"
#include "server/listener.h"
#include "server/server.h"
#include "server/server_support.h"

namespace korval::testkit {
namespace {

// Each TEST_F gets a fixture of its own, so every test has a fresh server, port and token. The two
// strings are built from srv.port(), so srv must stay declared first: members are initialized in
// declaration order.
class GuardTest : public ::testing::Test {
 protected:
  RunningServer srv;
  std::string port = std::to_string(srv.port());
  // A valid port number that is certainly not the server's own. With the server on 40000 this is
  // "40001"; on 65535, adding one would leave the port range, so it becomes "1". It is only
  // written into header text and nothing connects to it.
  std::string otherPort = std::to_string(srv.port() == 65535 ? 1 : srv.port() + 1);
};

TEST_F(GuardTest, HostHeaderMustNameThisServerOnLoopback) {
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"LOCALHOST:" + port, 200},
      {"localhost:" + port, 200},
      {"127.0.0.1:" + port, 200},
      {"127.1.2.3:" + port, 200},
      {"[::1]:" + port, 200},
      {"[::ffff:127.0.0.1]:" + port, 200},
      {"localhost:" + otherPort, 403},
      {"127.0.0.1:" + otherPort, 403},
      {"192.168.1.10:" + port, 403},
      {"10.0.0.1:" + port, 403},
      {"[::2]:" + port, 403},
      {"evil.example:" + port, 403},
      {"localhost.evil.example:" + port, 403},
      {"127.0.0.1.nip.io:" + port, 403},
      {"localhost", 403},  // no port: only a server on port 80 accepts it
      {"127.0.0.1", 403},
      {"", 403},           // no Host header at all
  };
  for (const auto& c : cases) {
    // The given Host replaces the default one while the valid token stays, so only the host can
    // cause a refusal. For the "" case request() leaves the header line out altogether.
    auto r = srv.get("/api/state", {{"Host", c.host}});
    EXPECT_EQ(r.status, c.status) << "Host: " << c.host;
    if (c.status == 403) {
      // Host, origin and token refusals all answer 403, so the body text is what shows which guard
      // spoke.
      EXPECT_EQ(r.body, "unexpected Host header\n") << c.host;
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(GuardTest, HostGuardCoversThePageAndAssetsToo) {
  EXPECT_EQ(srv.get("/", {{"Host", "evil.example:" + port}}).status, 403);
  EXPECT_EQ(srv.get("/static/app.js", {{"Host", "evil.example:" + port}}).status, 403);
  EXPECT_EQ(srv.get("/nothing", {{"Host", "evil.example:" + port}}).status, 403);
}

// The fixture's server listens on whatever free port it is given, so the port 80 rule is checked
// by calling the function directly. Port 80 is the HTTP default, which clients leave out of Host.
TEST(GuardHost, WithoutPortOnlyPort80Passes) {
  EXPECT_TRUE(isOwnHost("localhost", "80"));
  EXPECT_TRUE(isOwnHost("[::1]", "80"));
  EXPECT_TRUE(isOwnHost("127.0.0.1:80", "80"));
  // "8080" begins with "80", so this case fails if the port is compared only as a prefix.
  EXPECT_FALSE(isOwnHost("localhost:8080", "80"));
}

TEST_F(GuardTest, OriginMustBeThisServerOverHttp) {
  struct Case {
    std::string origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"http://localhost:" + port, 200},
      {"http://127.0.0.1:" + port, 200},
      {"HTTP://LOCALHOST:" + port, 200},
      {"", 200},  // no Origin header: same-origin GETs and non-browser clients
      {"https://localhost:" + port, 403},
      {"null", 403},
      {"http://localhost:" + otherPort, 403},
      {"http://localhost", 403},
      {"http://evil.example", 403},
      {"http://evil.example:" + port, 403},
      {"file://", 403},
  };
  for (const auto& c : cases) {
    auto r = srv.post("/api/cancel", "{}", {{"Origin", c.origin}});
    EXPECT_EQ(r.status, c.status) << "Origin: " << c.origin;
    if (c.status == 403) {
      EXPECT_EQ(r.body, "cross-origin request refused\n") << c.origin;
    }
  }
}

TEST_F(GuardTest, PostRoutesRequireJsonContentType) {
  struct Case {
    std::string contentType;
    int status;
  };
  const std::vector<Case> cases = {
      {"application/json", 200},
      {"application/json; charset=utf-8", 200},
      {"Application/JSON;charset=UTF-8", 200},
      {"application/json;", 200},
      {"text/plain", 415},
      {"", 415},
      {"application/jsonp", 415},
      {"application/json; charset", 415},  // not a media type with parameters
      {"multipart/form-data; boundary=x", 415},
  };
  for (const auto& c : cases) {
    // The value replaces the default application/json that request() puts on a POST; the "" case
    // sends no Content-Type line at all.
    auto r = srv.post("/api/cancel", "{}", {{"Content-Type", c.contentType}});
    EXPECT_EQ(r.status, c.status) << "Content-Type: " << c.contentType;
    if (c.status == 415) {
      EXPECT_EQ(r.body, "Content-Type must be application/json\n");
    }
  }
  // GET routes do not look at it.
  EXPECT_EQ(srv.get("/api/state", {{"Content-Type", "text/plain"}}).status, 200);
}

TEST_F(GuardTest, TokenMustMatchExactly) {
  std::string token = srv.server->apiToken();
  // Fatal on a mismatch, because the lines below call back() and substr(0, 63) and rely on this
  // length.
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string flipped = token;
  // Changes the last digit only, and always to a different hex digit: '0' becomes '1', anything
  // else becomes '0'. Length and alphabet stay right, so a comparison that ignores the end of the
  // token would be caught.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  // In order: no token header at all, one wrong digit, one digit short, one digit too many, and
  // the right digits in upper case.
  for (const std::string& given : {std::string(), flipped, token.substr(0, 63), token + "0",
                                   toUpperAscii(token)}) {
    // A token that happens to contain no letters a to f is unchanged by upper-casing. It is then
    // the correct token and must not be expected to fail.
    if (given == token) continue;
    auto r = srv.post("/api/cancel", "{}", {{"X-Korval-Token", given}});
    EXPECT_EQ(r.status, 403) << given;
    EXPECT_EQ(r.body, "missing or invalid X-Korval-Token\n");
    EXPECT_EQ(srv.get("/api/state", {{"X-Korval-Token", given}}).status, 403);
  }
}

TEST_F(GuardTest, MethodIsCheckedFirstAndNamedInAllow) {
  // HEAD is accepted on a GET route. rawExchange() only shortens a body that exceeds
  // Content-Length and never pads one, so the empty body is what the server really sent.
  auto head = srv.request("HEAD", "/api/state");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  auto getPlay = srv.get("/api/play");
  EXPECT_EQ(getPlay.status, 405);
  EXPECT_EQ(getPlay.header("Allow"), "POST");
  EXPECT_EQ(getPlay.body, "POST only\n");

  auto postState = srv.post("/api/state");
  EXPECT_EQ(postState.status, 405);
  EXPECT_EQ(postState.header("Allow"), "GET");
  EXPECT_EQ(postState.body, "GET only\n");

  // A wrong method without a token, with a foreign origin and no content type: 405, not 403.
  auto r = srv.request("PUT", "/api/install", "",
                       {{"X-Korval-Token", ""}, {"Origin", "http://evil.example"}});
  EXPECT_EQ(r.status, 405);
  // Origin before content type, content type before token.
  EXPECT_EQ(srv.post("/api/cancel", "{}",
                     {{"Origin", "null"}, {"Content-Type", "text/plain"}, {"X-Korval-Token", ""}})
                .status,
            403);
  // This makes the previous check conclusive. Both requests lack a token, and this one differs
  // only in having no Origin: 415 shows that content type is judged before the token, so the 403
  // above came from the origin and not from the missing token.
  EXPECT_EQ(srv.post("/api/cancel", "{}", {{"Content-Type", "text/plain"}, {"X-Korval-Token", ""}}).status,
            415);
}

TEST_F(GuardTest, OnlyExactPathsAreApiRoutes) {
  for (const char* path : {"/api/state/", "/api/unknown", "/api", "/API/STATE", "/index.html",
                           "/api/state?x=1/"}) {
    // Host and token are valid, so a 404 comes from the path lookup and not from a guard. The
    // lookup is exact: a trailing slash or other letter case makes a different path.
    auto r = srv.get(path);
    // The path ends at the '?', so the final slash belongs to the value "1/" of x and the route is
    // still /api/state.
    if (std::string(path) == "/api/state?x=1/") {
      EXPECT_EQ(r.status, 200) << "a query is not part of the path";
      continue;
    }
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
  }
}

// A build without a subsystem still knows its routes: the server here has no module at all.
TEST(AbsentSubsystems, TheirRoutesAnswerClearly) {
  // Declared first so that it is destroyed last, after the config and server that use its folder.
  ScratchDir dir;
  auto cfg = loadConfigFrom(dir.path() / "launcher.json");
  Server server(*cfg);
  auto listener = listen(0);
  ASSERT_TRUE(listener) << listener.error().text();
  server.serve((*listener)->http(), (*listener)->port());
  // serve() blocks until the listener is closed, so it needs its own thread while the test acts as
  // the client.
  std::thread serving([&] { (void)(*listener)->serve(); });
  std::string body = "{}";
  // RunningServer would add every module, so the request is written out by hand. It still has to
  // pass the guards in front of the route: the bound port in Host, this server's token and a JSON
  // content type.
  auto r = rawExchange((*listener)->port(),
                       "POST /api/renderer HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string((*listener)->port()) +
                           "\r\nX-Korval-Token: " + server.apiToken() +
                           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
  (*listener)->close();
  // Must follow close(), which lets serve() return; joining earlier would wait forever. Leaving
  // the thread unjoined would end the program when it is destroyed.
  serving.join();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"not available in this build\"}\n");
}

// A route answers through the server's own reply type, so it can be called without a socket.
TEST(RouteWithoutSocket, AnswersThroughTheReply) {
  ScratchDir dir;
  auto cfg = loadConfigFrom(dir.path() / "launcher.json");
  Server server(*cfg);
  struct Case {
    std::string path, body;
    int status;
    std::string contentType, start;
  };
  const std::vector<Case> cases = {
      {"/api/state", "", 200, "application/json", "{"},
      {"/api/settings", "[1]", 400, "text/plain; charset=utf-8", "bad JSON: expected an object"},
      {"/api/renderer", "{}", 200, "application/json", "{\"ok\":false,\"error\":\"not available"},
  };
  for (const auto& c : cases) {
    Reply reply;
    // No method, Host, Origin or token is passed, yet the state route answers 200: those checks
    // lie outside dispatchApi(). The result of findApiPath() is dereferenced unchecked, so list
    // only known paths in the cases.
    server.dispatchApi(*findApiPath(c.path), ApiRequest{c.body}, reply);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.contentType, c.contentType) << c.path;
    EXPECT_TRUE(reply.body.starts_with(c.start)) << c.path << ": " << reply.body;
  }
}

TEST(RouteWithoutSocket, ASecondHeaderOfTheSameNameReplacesTheFirst) {
  Reply reply;
  reply.setHeader("Cache-Control", "no-cache");
  reply.setHeader("cache-control", "no-store");
  // Fatal on a mismatch, since the next line indexes the first entry.
  ASSERT_EQ(reply.headers.size(), 1u);
  EXPECT_EQ(reply.headers[0].second, "no-store");
}

// Reads one reply with a Content-Length from a kept-alive connection.
std::string readOneReply(int fd) {
  // The head is read one byte at a time so that nothing beyond the blank line is consumed; the
  // body is then read by its exact length. Whatever follows stays in the socket for the next call.
  std::string raw;
  char c;
  while (raw.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) raw += c;
  // The search text is 16 characters long, hence at + 16, and stoul stops at the carriage return.
  // The match is case-sensitive, and a reply without the header counts as having no body.
  auto at = raw.find("Content-Length: ");
  size_t length = at == std::string::npos ? 0 : std::stoul(raw.substr(at + 16));
  std::string body(length, '\0');
  // recv may deliver less than asked, so the loop goes on from what has arrived. A closed
  // connection or a timeout ends it, leaving the rest of the body as zero bytes.
  for (size_t got = 0; got < length;) {
    ssize_t n = ::recv(fd, body.data() + got, length - got, 0);
    if (n <= 0) break;
    got += size_t(n);
  }
  return raw + body;
}

TEST_F(GuardTest, RefusedRequestLeavesTheConnectionInStep) {
  int fd = connectLoopback(srv.port());
  // Without a limit, a server that never answers would hang the test in recv.
  timeval limit{.tv_sec = 4, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string host = "Host: " + srv.hostHeader() + "\r\n";
  // Has no token, so it is refused, and no "Connection: close", so the connection stays open. If
  // the server left the 14 body bytes unread, it would take {"pad":"xxxx"} for the start of the
  // next request.
  std::string refused = "POST /api/cancel HTTP/1.1\r\n" + host +
                        "Content-Type: application/json\r\nContent-Length: 14\r\n\r\n{\"pad\":\"xxxx\"}";
  std::string state = "GET /api/state HTTP/1.1\r\n" + host + "X-Korval-Token: " +
                      srv.server->apiToken() + "\r\n\r\n";
  ::send(fd, refused.data(), refused.size(), MSG_NOSIGNAL);
  // Reads the whole first reply, body included; leftover bytes would otherwise appear at the front
  // of the second one.
  EXPECT_TRUE(readOneReply(fd).starts_with("HTTP/1.1 403"));
  ::send(fd, state.data(), state.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(readOneReply(fd).starts_with("HTTP/1.1 200"));
  ::close(fd);
}

// Idle kept-alive connections (a browser holds several) and slow requests each hold a worker;
// the state poll must still be answered at once.
TEST_F(GuardTest, IdleConnectionsDoNotStallTheStatePoll) {
  std::vector<int> idle;
  // These connections never send a byte, so the server is left waiting for a request on each of
  // them.
  for (int i = 0; i < 20; ++i) idle.push_back(connectLoopback(srv.port()));
  int fd = connectLoopback(srv.port());
  timeval limit{.tv_sec = 3, .tv_usec = 0};  // well below the 5 s an idle connection is kept
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string req = "GET /api/state HTTP/1.1\r\nHost: " + srv.hostHeader() +
                    "\r\nX-Korval-Token: " + srv.server->apiToken() + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
  // Zero-filled, and at most 31 of the 32 bytes are received, so the text stays terminated when it
  // is turned into a string below.
  char buf[32] = {};
  ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
  EXPECT_GT(n, 0) << "no answer while idle connections were open";
  EXPECT_TRUE(std::string(buf).starts_with("HTTP/1.1 200"));
  ::close(fd);
  for (int c : idle) ::close(c);
}

TEST(Listen, BusyPortFallsBackToAFreeOne) {
  auto first = listen(0);
  ASSERT_TRUE(first);
  int taken = (*first)->port();
  // The first listener is still in scope and holds the port, so this call cannot have it and must
  // succeed on another.
  auto second = listen(taken);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_NE((*second)->port(), taken);
  // A number that is no valid port also leads to a free one instead of an error.
  auto any = listen(-5);
  ASSERT_TRUE(any);
  EXPECT_GT((*any)->port(), 0);
}

}  // namespace
}  // namespace korval::testkit
