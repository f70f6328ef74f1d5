// SHA-256 of bytes handed over in pieces as they come (a file read block by block, a body as
// it arrives from the server), as 64 lower-case hex digits at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace korval {

class Sha256Stream {
 public:
  // An error when the digest cannot be started.
  static Result<Sha256Stream> start();

  void update(const char* data, size_t len);
  int64_t bytes() const { return bytes_; }
  // The digest of everything handed over; the stream is spent afterwards.
  std::string finish();

 private:
  struct Context;
  struct Free {
    void operator()(Context* ctx) const;
  };
  explicit Sha256Stream(std::unique_ptr<Context, Free> ctx) : ctx_(std::move(ctx)) {}
  std::unique_ptr<Context, Free> ctx_;
  int64_t bytes_ = 0;
};

}  // namespace korval
