/*
 * Builds errors as a chain in which each wrapper shares ownership of an immutable cause. Text is
 * assembled from the outside in, while the errno and kind queries walk the same chain, so adding
 * context hides neither.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace korval {

Error Error::wrap(std::string context, Error cause) {
  Error e(std::move(context));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::withCause(std::string text, Error cause) {
  Error e = wrap(std::move(text), std::move(cause));
  e.causeInText_ = true;
  return e;
}

Error Error::fromErrno(std::string context, int err) {
  Kind kind = Kind::Plain;
  if (err == EACCES || err == EPERM || err == EROFS) kind = Kind::Permission;
  if (err == ENOENT) kind = Kind::NotFound;
  Error cause(std::strerror(err), kind);
  cause.errno_ = err;
  // Without a context the system error is returned bare, so a caller can wrap it later without an
  // empty segment in the text.
  if (context.empty()) return cause;
  return wrap(std::move(context), std::move(cause));
}

Error Error::fromErrorCode(std::string context, const std::error_code& ec) {
  // The portable condition: an errno value also where the library reports the system's codes.
  return fromErrno(std::move(context), ec.default_error_condition().value());
}

std::string Error::text() const {
  // Wrapping "c" in "b" and then "a" reads "a: b: c"; a withCause error ends the recursion with
  // its own message.
  if (!cause_ || causeInText_) return message_;
  if (message_.empty()) return cause_->text();
  return message_ + ": " + cause_->text();
}

int Error::sysErrno() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->errno_) return e->errno_;
  return 0;
}

bool Error::is(Kind kind) const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == kind) return true;
  return false;
}

}  // namespace korval
