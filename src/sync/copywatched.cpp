#include "sync/copywatched.h"

#include <fmt/format.h>

#include <optional>

#include "base/text.h"
#include "sync/rate_limiter.h"

namespace korval {

Error stalledError(std::chrono::milliseconds stall) {
  return Error("stalled: no data for " + humanDuration(stall), Error::Kind::Unreachable);
}

Error sizeMismatchError(int64_t got, int64_t expected) {
  return Error(fmt::format("size mismatch: got {} bytes, expected {}", got, expected));
}

Status copyWatched(const http::Client& client, const http::Request& request, const Watch& watch,
                   const HeadCheck& onHead, const BodyWriter& write, const ByteCounter& onBytes) {
  using Clock = std::chrono::steady_clock;
  auto cancelled = [&] { return watch.cancel && watch.cancel->load(std::memory_order_relaxed); };
  const std::atomic<bool> never{false};
  const std::atomic<bool>& cancelFlag = watch.cancel ? *watch.cancel : never;
  if (cancelled()) return fail(Error::cancelled());

  // Both callbacks run on the transfer's own thread, so the clock needs no lock.
  Clock::time_point lastData = Clock::now();
  std::optional<Error> refused;  // the head check's verdict, as it was made
  http::Sink sink;
  sink.onHead = [&](const http::Response& head) -> Status {
    lastData = Clock::now();
    if (!onHead) return {};
    auto st = onHead(head);
    if (!st) refused = st.error();
    return st;
  };
  sink.onData = [&](const char* data, size_t len) -> Status {
    if (cancelled()) return fail(Error::cancelled());
    // The block is held here until the limit lets it pass, and only then counts as data
    // arriving: a transfer the limiter holds back is not stalled.
    if (watch.limiter && !watch.limiter->acquire(int64_t(len), cancelFlag)) return fail(Error::cancelled());
    lastData = Clock::now();
    if (auto st = write(data, len); !st) return st;
    if (onBytes) onBytes(int64_t(len));
    return {};
  };
  http::Interrupt interrupt = [&]() -> std::optional<Error> {
    if (cancelled()) return Error::cancelled();
    if (Clock::now() - lastData >= watch.stall) return stalledError(watch.stall);
    return std::nullopt;
  };

  auto response = client.perform(request, &sink, interrupt);
  // A bodiless reply is judged after the transfer, and the client then names the request
  // before the verdict; the verdict alone is the message.
  if (refused) return fail(*refused);
  if (!response) return fail(response.error());
  return {};
}

}  // namespace korval
