/*
 * Implements the TCP client on POSIX sockets, with poll() doing the waiting. dialTCP fixes one
 * deadline, resolves the host, then tries the addresses in order until connectOne returns a
 * connected descriptor, which the TcpConn then owns. Reads and writes loop over waitReady and a
 * non-blocking call, so a slow peer cannot hold them past the connection's own deadline. That
 * deadline is separate from the dial time-out and has to be set with setDeadline; until then the
 * waits are unlimited.
 */
#include "account/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/url.h"

namespace korval {

namespace {

using Clock = TcpConn::Clock;

Error timeoutError() { return Error("i/o timeout"); }

// Milliseconds left until deadline for poll(): -1 means no deadline, 0 means passed.
int pollTimeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  // Rounded up, because 0 means passed: with 0.4 ms left the result is 1, and poll still gets its
  // last wait.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // A wait is capped at one hour so the value fits an int; pollFd loops and waits again when more
  // time is left.
  return left > 3600000 ? 3600000 : static_cast<int>(left);
}

Status pollFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int timeout = pollTimeout(deadline);
    if (timeout == 0) return fail(timeoutError());
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeout);
    // Error and hang-up events also end the wait as ready; the socket call that follows reports
    // what happened.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return fail(Error::fromErrno("poll", errno));
  }
}

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

Result<AddrList> resolveNow(const std::string& host, const std::string& port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* out = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &out);
  if (rc != 0) return fail(fmt::format("lookup {}: {}", host, gai_strerror(rc)));
  return AddrList(out);
}

// getaddrinfo has no time-out of its own: a name lookup runs on a helper thread that is left
// to finish on its own when the caller's time is up. Address literals resolve at once.
Result<AddrList> resolve(const std::string& host, const std::string& port, Clock::time_point deadline) {
  if (auto numeric = resolveNow(host, port, AI_NUMERICHOST)) return numeric;
  // host and port are captured by value because the thread may outlive this call and the caller's
  // strings.
  std::packaged_task<Result<AddrList>()> task([host, port] { return resolveNow(host, port, 0); });
  auto result = task.get_future();
  // Dropping the future of a packaged_task does not block, unlike one from std::async, so a
  // time-out can return while the lookup still runs.
  std::thread(std::move(task)).detach();
  if (result.wait_until(deadline) != std::future_status::ready) return fail(timeoutError());
  return result.get();
}

Result<int> connectOne(const addrinfo& ai, Clock::time_point deadline) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return fail(Error::fromErrno("socket", errno));
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(Error::fromErrno("connect", err));
  }
  if (auto ready = pollFd(fd, POLLOUT, deadline); !ready) {
    ::close(fd);
    return fail(ready.error());
  }
  // A socket also turns writable when the connect has failed, so SO_ERROR decides between success
  // and failure.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    return fail(Error::fromErrno("connect", err));
  }
  return fd;
}

}  // namespace

void TcpConn::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status TcpConn::waitReady(short events) {
  if (fd_ < 0) return fail("use of closed connection");
  if (Clock::now() >= deadline_) return fail(timeoutError());
  return pollFd(fd_, events, deadline_);
}

Status TcpConn::writeAll(std::string_view data) {
  while (!data.empty()) {
    if (auto ready = waitReady(POLLOUT); !ready) return ready;
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
    // which would by default end the process. MSG_DONTWAIT keeps the call from blocking even on an
    // adopted socket in blocking mode.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(Error::fromErrno("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> TcpConn::readExact(size_t n) {
  std::string out;
  out.reserve(n);
  char buf[4096];
  while (out.size() < n) {
    if (auto ready = waitReady(POLLIN); !ready) return fail(ready.error());
    // Never asks for more than is missing, so bytes of the next message stay in the socket. For n
    // = 5000 the first read takes at most 4096.
    size_t want = std::min(sizeof buf, n - out.size());
    ssize_t got = ::recv(fd_, buf, want, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(Error::fromErrno("read", errno));
    }
    if (got == 0) return fail(out.empty() ? "EOF" : "unexpected EOF");
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

Result<TcpConn> dialTCP(std::string_view address, std::chrono::milliseconds timeout) {
  auto hp = splitHostPort(address);
  if (!hp) return failWrap(fmt::format("dial {}", address), hp.error());
  auto deadline = Clock::now() + timeout;
  auto addrs = resolve(hp->host, hp->port, deadline);
  if (!addrs) return failWrap(fmt::format("dial {}", address), addrs.error());
  Error last("no addresses");
  for (const addrinfo* ai = addrs->get(); ai; ai = ai->ai_next) {
    auto fd = connectOne(*ai, deadline);
    if (fd) return TcpConn(*fd);
    // The addresses share one deadline, and when they all fail only the last error is reported.
    last = fd.error();
  }
  return failWrap(fmt::format("dial {}", address), last);
}

}  // namespace korval
