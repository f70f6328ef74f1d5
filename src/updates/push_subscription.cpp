/*
 * Runs one streaming request and feeds what arrives through a LineSplitter into a Subscription,
 * which remembers what was seen and calls the callbacks. The sink checks the response head and
 * passes on the body, while the interrupt ends the request on a stop or a silent stream. Every way
 * out returns an error and whether data had come, which the caller needs to choose its next pause.
 */
#include "updates/push_subscription.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "base/text.h"
#include "updates/push_events.h"

namespace korval {

namespace {

bool isEventStream(std::string_view contentType) {
  // Parameters are cut off, so "text/event-stream; charset=utf-8" is accepted; without a semicolon
  // the whole value is compared.
  std::string_view mediaType = contentType.substr(0, contentType.find(';'));
  return equalFold(trimSpace(mediaType), "text/event-stream");
}

// What one subscription has seen so far.
class Subscription {
 public:
  // The idle time counts from construction, so a server that accepts the request but sends no line
  // is dropped as well.
  Subscription(Clock& clock, const PushCallbacks& callbacks)
      : clock_(clock), callbacks_(callbacks), lastLine_(clock.now().time_since_epoch()) {}

  void line(std::string_view text) {
    // Set before the payload is examined, so comments and blank lines also put off the idle limit.
    lastLine_ = clock_.now().time_since_epoch();
    auto payload = dataLinePayload(text);
    if (!payload) return;
    auto event = readPushPayload(*payload);
    if (!event) return;
    if (event->event == "open" && !opened_) {
      opened_ = true;
      if (callbacks_.onOpen) callbacks_.onOpen();
    }
    if (event->publication && callbacks_.onPublication) callbacks_.onPublication();
    // Reached by any readable payload, keepalives included, but not by lines that failed to parse.
    hadData_ = true;
  }

  // Every line, whatever it holds, shows that the stream is alive.
  bool silentFor(Clock::Duration idle) {
    return clock_.now().time_since_epoch() - lastLine_.load() >= idle;
  }
  bool hadData() const { return hadData_; }

 private:
  Clock& clock_;
  // Held by reference, so the callbacks must outlive the subscription.
  const PushCallbacks& callbacks_;
  std::atomic<Clock::Duration> lastLine_;
  bool opened_ = false;
  bool hadData_ = false;
};

}  // namespace

PushSubscriptionEnd subscribePush(std::stop_token stop, const http::Client& client,
                                  const std::string& url, Clock::Duration idle, Clock& clock,
                                  const PushCallbacks& callbacks) {
  Subscription sub(clock, callbacks);
  LineSplitter splitter;
  auto onLine = [&](std::string_view line) { sub.line(line); };
  http::Sink sink{
      .onHead = [&](const http::Response& head) -> Status {
        if (head.status != 200) return fail(fmt::format("push HTTP {}", head.status));
        if (!isEventStream(head.headers.get("Content-Type")))
          return fail("push response is not an event stream");
        return {};
      },
      .onData = [&](const char* data, size_t len) -> Status {
        return splitter.feed(std::string_view(data, len), onLine);
      },
  };
  http::Interrupt interrupt = [&]() -> std::optional<Error> {
    // Stop is tested first, so a stream that is both stopped and silent counts as cancelled.
    if (stop.stop_requested()) return Error::cancelled();
    if (sub.silentFor(idle))
      return Error(fmt::format("the push stream was silent for {}", humanDuration(idle)));
    return std::nullopt;
  };
  http::Request request{
      .url = url,
      .headers = {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}},
      .timeout = std::chrono::milliseconds(0),  // the stream has no end of its own
  };
  auto response = client.perform(request, &sink, interrupt);
  if (!response) return {.hadData = sub.hadData(), .error = response.error()};
  // Must come before hadData() is read: a last data line without a line end is handled only here
  // and may be the first readable one.
  splitter.finish(onLine);
  return {.hadData = sub.hadData(), .error = Error("the push stream ended")};
}

}  // namespace korval
