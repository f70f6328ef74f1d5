#include "base/limited_get.h"

#include <algorithm>

namespace korval {

Result<LimitedReply> getLimited(const http::Client& client, const http::Request& request, size_t limit) {
  LimitedReply reply;
  bool stopped = false;  // ended on purpose: a status other than 200, or the limit reached
  http::Sink sink;
  sink.onHead = [&](const http::Response& head) -> Status {
    reply.status = head.status;
    if (head.status == 200) return {};
    stopped = true;
    return fail("HTTP " + std::to_string(head.status));
  };
  sink.onData = [&](const char* data, size_t len) -> Status {
    size_t room = limit - reply.body.size();
    reply.body.append(data, std::min(len, room));
    if (len < room) return {};
    // What lies beyond the limit is never read: the transfer ends here.
    stopped = true;
    return fail("body limit reached");
  };
  auto done = client.perform(request, &sink);
  if (!done && !stopped) return fail(done.error());
  return reply;
}

}  // namespace korval
