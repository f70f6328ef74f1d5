/*
 * Exercises the HTTP client against a real server on loopback that runs on its own thread for each
 * test. The handlers are built to make client behaviour visible: one echoes a request header, one
 * records the peer's port, one stalls and one redirects. The tests then look at limits, reuse of
 * connections, the order of sink calls, cancelling and error texts, and finally at the parsing of
 * Content-Length, which needs no server.
 */
#include "base/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <set>
#include <thread>

using namespace korval;
using namespace std::chrono_literals;

namespace {

// A real server on a free loopback port, for the duration of one test.
class LoopbackServer {
 public:
  LoopbackServer() {
    server_.Get("/doc", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Accept-Encoding", req.get_header_value("Accept-Encoding"));
      res.set_content(std::string(1000, 'd'), "application/json");
    });
    // The remote port stands for a connection: requests sent over the same one show the same port.
    // Handlers run on the server's threads, so the set is shared under mu_ with distinctPeers.
    server_.Get("/peer", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      peers_.insert(req.remote_port);
      res.set_content("ok", "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Sends a chunk, then stays silent far longer than any test waits.
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         // The offset counts the bytes already sent: 0 on the
                                         // first call, 5 after "first". Later calls send nothing
                                         // and end the response once the client has gone, so the
                                         // handler does not hold up the server's stop.
                                         if (offset == 0) return sink.write("first", 5);
                                         std::this_thread::sleep_for(100ms);
                                         return sink.is_writable();
                                       });
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/doc");
    });
    // Binding comes first so that port_ is set before any test builds an address.
    // listen_after_bind blocks, hence the thread, and the constructor returns only when the server
    // is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopbackServer() {
    // The thread ends when listening stops, so joining it first would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  size_t distinctPeers() {
    std::lock_guard lock(mu_);
    return peers_.size();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::set<int> peers_;
};

}  // namespace

TEST(HttpClient, CollectsBodyAndRefusesPastLimit) {
  LoopbackServer srv;
  auto& client = http::Client::download();
  auto ok = client.get(srv.url("/doc"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body.size(), 1000u);
  EXPECT_EQ(ok->headers.get("content-type"), "application/json");
  // Bodies arrive byte for byte as published: the download client asks for no compression.
  EXPECT_EQ(ok->headers.get("X-Accept-Encoding"), "");

  // One byte less than the 1000 that /doc sends, so the limit is what makes this fail.
  auto tooBig = client.get(srv.url("/doc"), 999);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().text(), "response body is larger than 999 bytes");
}

TEST(HttpClient, FollowsRedirectsAndReportsFinalAddress) {
  LoopbackServer srv;
  auto res = http::Client::status().get(srv.url("/redirect"));
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->effectiveUrl, srv.url("/doc"));
}

TEST(HttpClient, ReusesConnectionsBetweenRequests) {
  LoopbackServer srv;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(http::Client::download().get(srv.url("/peer")));
  // Five requests from one port mean that a single connection served them all.
  EXPECT_EQ(srv.distinctPeers(), 1u);
}

TEST(HttpClient, SinkSeesHeadBeforeBodyAndItsErrorComesBackUnchanged) {
  LoopbackServer srv;
  long seenStatus = 0;
  size_t bytes = 0;
  http::Sink sink;
  sink.onHead = [&](const http::Response& head) -> Status {
    seenStatus = head.status;
    return {};
  };
  sink.onData = [&](const char*, size_t len) -> Status {
    // Fails if data arrives before onHead has stored the status.
    EXPECT_EQ(seenStatus, 200);
    bytes += len;
    // The body may come in several pieces, so the sink counts them and fails once all 1000 bytes
    // are there.
    if (bytes >= 1000) return fail("size mismatch");
    return {};
  };
  http::Request req;
  req.url = srv.url("/doc");
  auto res = http::Client::download().perform(req, &sink);
  ASSERT_FALSE(res);
  // The sink's text comes back alone, without the GET "address" prefix that a failed connection
  // gets.
  EXPECT_EQ(res.error().text(), "size mismatch");
}

TEST(HttpClient, InterruptStopsAStalledTransfer) {
  LoopbackServer srv;
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  // After "first" no more data arrives, so onData is not called again and cannot end the transfer;
  // only this check can.
  http::Interrupt interrupt = [&]() -> std::optional<Error> {
    if (cancel) return Error::cancelled();
    return std::nullopt;
  };
  http::Request req;
  req.url = srv.url("/slow");
  http::Sink sink;
  sink.onData = [](const char*, size_t) -> Status { return {}; };
  auto started = std::chrono::steady_clock::now();
  auto res = http::Client::download().perform(req, &sink, interrupt);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().isCancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HttpClient, ConnectionRefusedNamesTheRequest) {
  // Port 1 on loopback: nothing listens there.
  auto res = http::Client::status().get("http://127.0.0.1:1/status.json");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().text().starts_with("GET \"http://127.0.0.1:1/status.json\": "))
      << res.error().text();
}

// The announced length decides early refusals (a launcher build too large to be one) and the
// change tag of a document without ETag or Last-Modified: anything but a plain number is none.
TEST(HeadersTest, ContentLengthIsOnlyAPlainDecimalNumber) {
  struct Case {
    const char* value;
    std::optional<int64_t> expected;
  };
  // Blanks around the number are dropped, while a sign, an exponent or trailing letters make it no
  // number. The last value has 20 digits and does not fit into int64_t, whose largest value has
  // 19.
  const Case cases[] = {
      {"1234", 1234},         {" 1234 ", 1234},   {"0", 0},
      {"", std::nullopt},     {"-5", std::nullopt}, {"12abc", std::nullopt},
      {"1e3", std::nullopt},  {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    http::Headers headers;
    headers.add("content-length", c.value);
    EXPECT_EQ(headers.contentLength(), c.expected) << '"' << c.value << '"';
  }
  EXPECT_EQ(http::Headers{}.contentLength(), std::nullopt);
}
