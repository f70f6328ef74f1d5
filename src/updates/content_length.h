// The announced length of a response, for the update check's size comparison and the
// self-update's early refusal of bodies that cannot be the launcher.
#pragma once

#include <cstdint>
#include <optional>

#include "base/http.h"

namespace korval {

// Content-Length as a number; nullopt when absent or not a plain decimal number.
std::optional<int64_t> contentLength(const http::Headers& headers);

}  // namespace korval
