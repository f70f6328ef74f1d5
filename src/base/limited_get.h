// A GET that reads at most a given number of body bytes: published documents have a size
// they never need to pass, and a realm that sends more must not fill the launcher's memory.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "base/http.h"

namespace korval {

struct LimitedReply {
  long status = 0;
  std::string body;  // at most the limit; empty unless the status is 200
};

// Performs the request; the body of a 200 reply is read up to limit bytes and the transfer
// ends there. Any other status ends the transfer at its head. Transport errors fail.
Result<LimitedReply> getLimited(const http::Client& client, const http::Request& request, size_t limit);

}  // namespace korval
