/*
 * Runs real subscriptions against a web server on loopback that plays a scripted event stream. A
 * test fills in the script, subscribes, and then checks the callback counts and the
 * PushSubscriptionEnd that says why the stream was left. Subscribing blocks until the stream is
 * over, so tests with a held stream run it on a second thread and wait for the opening before they
 * act. The last test runs the whole watch, from the stream to the checks it causes.
 */
#include "updates/push_subscription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/eventually.h"
#include "support/log_marker.h"
#include "updates/push_watch.h"
#include "updates/updates_support.h"

namespace korval {

using namespace std::chrono_literals;

namespace {

// A push service on loopback: /stream sends the lines set by the test as a chunked event
// stream, one write per line, then ends it or (hold) keeps it open and silent.
class PushService {
 public:
  // The handler runs on a server thread and the test reads the recorded headers from its own,
  // hence the lock around them.
  PushService()
      : web_([this](httplib::Server& s) {
          s.Get("/stream", [this](const httplib::Request& req, httplib::Response& res) {
            {
              std::lock_guard lock(mu_);
              accept_ = req.get_header_value("Accept");
              cacheControl_ = req.get_header_value("Cache-Control");
            }
            res.status = status;
            res.set_chunked_content_provider(contentType, [this](size_t, httplib::DataSink& sink) {
              for (const auto& line : lines)
                if (!sink.write(line.data(), line.size())) return false;
              while (hold && sink.is_writable() && !closing_) std::this_thread::sleep_for(10ms);
              sink.done();
              return true;
            });
          });
        }) {}
  // This body runs before the members are destroyed, so a handler still holding its stream sees
  // the flag before web_ is torn down.
  ~PushService() { closing_ = true; }

  std::string url() const { return web_.url("/stream"); }
  std::pair<std::string, std::string> requestHeaders() {
    std::lock_guard lock(mu_);
    return {accept_, cacheControl_};
  }

  // The server thread reads these four settings without the lock, so a test sets them before it
  // subscribes and leaves them alone afterwards.
  int status = 200;
  std::string contentType = "text/event-stream; charset=utf-8";
  std::vector<std::string> lines;
  bool hold = false;

 private:
  std::atomic<bool> closing_{false};
  std::mutex mu_;
  std::string accept_, cacheControl_;
  testkit::WebServer web_;  // last: stopped before the members its handler reads
};

// The counters are atomic because the callbacks may run on another thread while the test polls
// them. The callbacks keep a pointer to this object, so it has to outlive the subscription.
struct Counts {
  std::atomic<int> opens{0}, publications{0};
  PushCallbacks callbacks() {
    return {.onOpen = [this] { ++opens; }, .onPublication = [this] { ++publications; }};
  }
};

PushSubscriptionEnd subscribe(const std::string& url, Counts& counts, Clock& clock = steadyClock(),
                              std::stop_token stop = {}) {
  return subscribePush(stop, http::Client::status(), url, kPushIdleLimit, clock, counts.callbacks());
}

}  // namespace

TEST(PushSubscription, ReadsOpeningsAndPublicationsUntilTheStreamEnds) {
  PushService push;
  push.lines = {"event: message\n",
                ": a comment\n",
                "id: 1\n",
                "data: {\"event\":\"open\"}\r\n",
                "\n",
                "data: {\"event\":\"open\"}\n",
                "data: not json\n",
                "data: {\"event\":\"keepalive\"}\n",
                "data: {\"event\":\"message\",\"message\":\"{\\\"event\\\":\\\"launcher\\\"}\"}\n",
                "data: {\"event\":\"message\",\"message\":\"hello\"}\n",
                "data: {\"event\":\"manifest\"}"};
  // Two lines count as publications: the launcher event wrapped in a message, and the manifest
  // event at the end, which has no newline and is delivered when the stream closes. The wrapped
  // "hello", the keepalive and the text that is not JSON are passed over without ending the
  // stream.
  Counts counts;
  PushSubscriptionEnd end = subscribe(push.url(), counts);
  EXPECT_EQ(end.error.text(), "the push stream ended");
  EXPECT_TRUE(end.hadData);
  EXPECT_EQ(counts.opens, 1) << "a second opening on the same subscription does nothing";
  EXPECT_EQ(counts.publications, 2);
  EXPECT_EQ(push.requestHeaders(), std::make_pair(std::string("text/event-stream"), std::string("no-cache")));
}

TEST(PushSubscription, RefusesWhatIsNotAnEventStream) {
  struct Case {
    int status;
    const char* contentType;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{{200, "application/json", "push response is not an event stream"},
                                                   {503, "text/event-stream", "push HTTP 503"}}) {
    PushService push;
    push.status = c.status;
    push.contentType = c.contentType;
    // The body holds a real publication, so a count of zero shows that a refused response is not
    // read for events.
    push.lines = {"data: {\"event\":\"manifest\"}\n"};
    Counts counts;
    PushSubscriptionEnd end = subscribe(push.url(), counts);
    EXPECT_FALSE(end.hadData);
    EXPECT_EQ(end.error.text(), c.error);
    EXPECT_EQ(counts.publications, 0);
  }
  Counts counts;
  PushSubscriptionEnd unreachable = subscribe("http://127.0.0.1:1/stream", counts);
  EXPECT_FALSE(unreachable.hadData);
  // The wording of a connection failure depends on the system, so the test only asks that there is
  // some.
  EXPECT_FALSE(unreachable.error.text().empty());
}

TEST(PushSubscription, AnOverlongLineEndsTheSubscription) {
  PushService push;
  // The line is over 70000 bytes, above the limit of 65536. The manifest event behind it must not
  // be counted, because the subscription ends at the long line.
  push.lines = {"data: {\"event\":\"open\"}\n", "data: \"" + std::string(70000, 'x') + "\"\n",
                "data: {\"event\":\"manifest\"}\n"};
  Counts counts;
  PushSubscriptionEnd end = subscribe(push.url(), counts);
  EXPECT_TRUE(end.hadData);
  EXPECT_EQ(end.error.text(), "push stream line is longer than 65536 bytes");
  EXPECT_EQ(counts.publications, 0);
}

TEST(PushSubscription, ASilentStreamIsDroppedAfterTheIdleLimit) {
  PushService push;
  push.lines = {"data: {\"event\":\"open\"}\n"};
  push.hold = true;
  testkit::FakeClock clock;
  Counts counts;
  auto end = std::async(std::launch::async, [&] { return subscribe(push.url(), counts, clock); });
  // The opening has to arrive before the clock moves. Otherwise the silence would be measured from
  // a later time and the last step below would not reach the limit.
  ASSERT_TRUE(testkit::eventually([&] { return counts.opens == 1; }));
  clock.advance(kPushIdleLimit - 1s);
  // Two more looks at the clock: the first of them found the stream alive below the limit.
  const int reads = clock.reads();
  ASSERT_TRUE(testkit::eventually([&] { return clock.reads() >= reads + 2; }));
  EXPECT_EQ(end.wait_for(0s), std::future_status::timeout);
  // This second brings the silence from 1m59s to exactly 2m0s, so reaching the limit is enough to
  // end the stream.
  clock.advance(1s);
  PushSubscriptionEnd ended = end.get();
  EXPECT_TRUE(ended.hadData);
  EXPECT_EQ(ended.error.text(), "the push stream was silent for 2m0s");
}

TEST(PushSubscription, AStopRequestEndsItAtOnce) {
  PushService push;
  push.lines = {"data: {\"event\":\"open\"}\n"};
  push.hold = true;
  std::stop_source stop;
  Counts counts;
  auto end = std::async(std::launch::async, [&] { return subscribe(push.url(), counts, steadyClock(), stop.get_token()); });
  ASSERT_TRUE(testkit::eventually([&] { return counts.opens == 1; }));
  // The stream is open and silent, so only the stop request can end the subscription here. It is
  // reported as a cancellation, not as a stream error.
  stop.request_stop();
  EXPECT_TRUE(end.get().error.isCancelled());
}

TEST(WatchPush, AnnouncementsOnTheStreamRunChecks) {
  PushService push;
  push.lines = {"data: {\"event\":\"open\"}\n", "data: {\"event\":\"launcher\"}\n"};
  push.hold = true;
  testkit::LogMarker log;
  std::atomic<int> checks{0};
  {
    // Leaving the block destroys the jthread, which requests a stop and joins it. The count read
    // afterwards is therefore final.
    std::jthread watch([&](std::stop_token stop) {
      watchPush(stop, push.url(), http::Client::status(), [&] {
        ++checks;
        return true;
      });
    });
    ASSERT_TRUE(log.waitFor("update notifications connected - checking for missed publications"));
    ASSERT_TRUE(testkit::eventually([&] { return checks >= 1; }));
  }
  // The opening and the publication arrived together: one check, the next one no sooner than
  // 10 seconds later.
  EXPECT_EQ(checks, 1);
  std::atomic<int> none{0};
  // This call runs on the test's own thread with a token that can never be stopped, so the test
  // gets past it only if the watch returns by itself.
  watchPush({}, "", http::Client::status(), [&] { return ++none > 0; });  // no address: returns at once
  EXPECT_EQ(none, 0);
}

}  // namespace korval
