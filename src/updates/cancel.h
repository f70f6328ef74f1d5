// A background task's stop request as the HTTP clients' interrupt: a task being stopped ends
// its transfer at once with the cancellation error.
#pragma once

#include <optional>
#include <stop_token>

#include "base/error.h"
#include "base/http.h"

namespace korval {

inline http::Interrupt interruptOn(std::stop_token stop) {
  return [stop]() -> std::optional<Error> {
    if (stop.stop_requested()) return Error::cancelled();
    return std::nullopt;
  };
}

}  // namespace korval
