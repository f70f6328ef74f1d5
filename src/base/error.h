// One error type for the whole launcher: a message, an optional wrapped cause, and the few
// questions callers ask of it whatever depth the interesting cause sits at.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace korval {

class Error {
 public:
  // Unreachable: the other end of a network transfer could not be reached or stopped answering
  // (no connection, a dropped or stalled transfer, a gateway without its server behind it).
  enum class Kind { Plain, Permission, Cancelled, NotFound, Unreachable };

  Error() = default;
  explicit Error(std::string message, Kind kind = Kind::Plain)
      : message_(std::move(message)), kind_(kind) {}

  // "context: cause", with the cause kept for isPermission() and friends.
  static Error wrap(std::string context, Error cause);
  // For sentences that place the cause themselves ("... (cause)"): text is the whole text,
  // and the cause stays inspectable as with wrap.
  static Error withCause(std::string text, Error cause);
  // A system error (errno value); EACCES/EPERM/EROFS count as permission refusals.
  static Error fromErrno(std::string context, int err);
  // A standard library error (the filesystem calls), as the same kind of system error.
  static Error fromErrorCode(std::string context, const std::error_code& ec);
  // The one cancellation error: its text is "cancelled" everywhere.
  static Error cancelled() { return Error("cancelled", Kind::Cancelled); }

  // The full text: own message, then ": " and the cause's text when wrapped.
  std::string text() const;
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  int sysErrno() const;  // errno of the innermost system error, 0 when none

  bool is(Kind kind) const;  // true when this or any wrapped cause has that kind
  bool isPermission() const { return is(Kind::Permission); }
  bool isCancelled() const { return is(Kind::Cancelled); }
  bool isNotFound() const { return is(Kind::NotFound); }
  bool isUnreachable() const { return is(Kind::Unreachable); }

 private:
  std::string message_;
  Kind kind_ = Kind::Plain;
  int errno_ = 0;
  bool causeInText_ = false;  // made by withCause: text() is message_ alone
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error err) { return std::unexpected(std::move(err)); }
inline std::unexpected<Error> failWrap(std::string context, Error cause) {
  return std::unexpected(Error::wrap(std::move(context), std::move(cause)));
}

}  // namespace korval
