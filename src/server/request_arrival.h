// How much of one request has arrived on a connection. A request is handed to a worker only
// once its header block, and the body its Content-Length announces, are all in hand: a peer
// that sends slowly, or not at all, then holds no worker while it waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korval {

// The header block may be at most this long; a longer one is never a request of the page.
inline constexpr size_t kMaxHeaderBytes = 16u << 10;

// The body length a request announces through its Content-Length values (every occurrence).
struct DeclaredLength {
  enum Kind { Absent, Valid, Malformed } kind = Absent;
  uint64_t bytes = 0;
};
// Valid only for decimal digits that fit, with every occurrence naming the same length;
// "-1", "1e3", "" and two different values are malformed.
DeclaredLength declaredLength(const std::vector<std::string_view>& values);

enum class Arrival {
  Partial,   // more bytes are needed
  Complete,  // the request can be answered without waiting for the peer
  TooLarge,  // no header block within kMaxHeaderBytes
};
// Complete once the header block has arrived and, for a valid Content-Length up to bodyLimit,
// the whole body too. A body that cannot be awaited (chunked, malformed or too long a length)
// is left for the handler to refuse or read.
Arrival requestArrival(std::string_view received, size_t bodyLimit);

}  // namespace korval
