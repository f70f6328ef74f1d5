// One watched HTTP transfer: the response body is streamed into a writer while a watchdog
// ends the transfer when no data arrives for a while, and a cancel request ends it at the
// next block (or within about a second while nothing arrives).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/error.h"
#include "base/http.h"

namespace korval {

class RateLimiter;

inline constexpr std::chrono::milliseconds kStallTimeout{60'000};

// What a watched transfer listens to.
struct Watch {
  const std::atomic<bool>* cancel = nullptr;  // the Downloader's cancel request, or none
  std::chrono::milliseconds stall = kStallTimeout;
  // The run's speed limit, or none. Time spent waiting for it is not a stall.
  RateLimiter* limiter = nullptr;
};

// Judges the response head before any body byte; an error ends the transfer with it.
using HeadCheck = std::function<Status(const http::Response& head)>;
// Takes one block of the body; an error ends the transfer with it.
using BodyWriter = std::function<Status(const char* data, size_t len)>;
// Credited with the size of every block written (negative: taken back).
using ByteCounter = std::function<void(int64_t n)>;

// The stall error: "stalled: no data for 1m0s".
Error stalledError(std::chrono::milliseconds stall);
// "size mismatch: got N bytes, expected M": a download that is not the size it must be.
Error sizeMismatchError(int64_t got, int64_t expected);

// Sends request with client and copies the body into write, calling onBytes (when given)
// after each block. Errors: the transfer's, the writer's or the head check's as they were
// made, "stalled: no data for …", or "cancelled".
Status copyWatched(const http::Client& client, const http::Request& request, const Watch& watch,
                   const HeadCheck& onHead, const BodyWriter& write, const ByteCounter& onBytes);

}  // namespace korval
