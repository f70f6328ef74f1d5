// Windows side of the TCP client: Winsock, a non-blocking connect waited for with WSAPoll up
// to the connect time-out, then send/recv each waited for with WSAPoll up to the deadline.
#include "account/tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/url.h"
#include "base/win32_windows.h"

namespace korval {

namespace {

using Clock = TcpConn::Clock;

Error timeoutError() { return Error("i/o timeout"); }

// The default argument is evaluated at each call, so it picks up the calling thread's latest
// Winsock error. Calls that hand back their code directly, such as getaddrinfo, pass it
// explicitly.
Error socketError(std::string context, int code = ::WSAGetLastError()) {
  return win32::systemError(std::move(context), DWORD(code));
}

int pollTimeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  // Rounding up keeps a remainder under one millisecond from becoming 0, which pollSocket takes as
  // a passed deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // Two hours left give a wait of 3600000 ms; pollSocket then asks again for the rest.
  return left > 3600000 ? 3600000 : static_cast<int>(left);
}

Status pollSocket(SOCKET s, short events, Clock::time_point deadline) {
  for (;;) {
    int timeout = pollTimeout(deadline);
    if (timeout == 0) return fail(timeoutError());
    WSAPOLLFD p{s, events, 0};
    int n = ::WSAPoll(&p, 1, timeout);
    // A return of 0 means this wait ran out, not necessarily the deadline, so the loop computes
    // the time left again.
    if (n > 0) return {};
    if (n < 0) return fail(socketError("poll"));
  }
}

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

Result<AddrList> resolveNow(const std::string& host, const std::string& port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* out = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &out);
  if (rc != 0) return fail(socketError("lookup " + host, rc));
  return AddrList(out);
}

// getaddrinfo has no time-out of its own: a name lookup runs on a helper thread that is left
// to finish on its own when the caller's time is up. Address literals resolve at once.
Result<AddrList> resolve(const std::string& host, const std::string& port, Clock::time_point deadline) {
  // A failure here only means that host is not an address literal; the error is dropped and the
  // name lookup follows.
  if (auto numeric = resolveNow(host, port, AI_NUMERICHOST)) return numeric;
  // The task owns copies of host and port, since after a time-out it keeps running when the
  // caller's strings may be gone.
  std::packaged_task<Result<AddrList>()> task([host, port] { return resolveNow(host, port, 0); });
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  if (result.wait_until(deadline) != std::future_status::ready) return fail(timeoutError());
  return result.get();
}

Result<SOCKET> connectOne(const addrinfo& ai, Clock::time_point deadline) {
  // The no-inherit flag keeps child processes from holding the connection open after this process
  // closes it.
  SOCKET s = ::WSASocketW(ai.ai_family, ai.ai_socktype, ai.ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(socketError("socket"));
  // Closes the socket on each failure path after creation. The error is built as the argument,
  // before closesocket runs, so the close cannot replace the code being reported.
  auto closeWith = [s](Error err) {
    ::closesocket(s);
    return fail(std::move(err));
  };
  // Set before connect, which would otherwise block for the system's own time-out instead of the
  // deadline. The mode stays on, so later send and recv calls on this socket return at once too.
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return closeWith(socketError("socket"));
  if (::connect(s, ai.ai_addr, int(ai.ai_addrlen)) == 0) return s;
  // WSAEWOULDBLOCK is how Winsock says that a non-blocking connect is under way; other codes are
  // final.
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return closeWith(socketError("connect"));
  if (auto ready = pollSocket(s, POLLWRNORM, deadline); !ready) return closeWith(ready.error());
  // Readiness alone does not prove a connection, so the outcome of the connect is read from
  // SO_ERROR.
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    err = ::WSAGetLastError();
  if (err != 0) return closeWith(socketError("connect", err));
  return s;
}

// These codes mean that no bytes moved, so the caller goes back to waitReady, which checks the
// deadline before the next try.
bool retryable(int err) { return err == WSAEWOULDBLOCK || err == WSAEINTR; }

}  // namespace

void TcpConn::close() {
  if (fd_ >= 0) ::closesocket(SOCKET(fd_));
  fd_ = -1;
}

Status TcpConn::waitReady(short events) {
  if (fd_ < 0) return fail("use of closed connection");
  if (Clock::now() >= deadline_) return fail(timeoutError());
  return pollSocket(SOCKET(fd_), events, deadline_);
}

Status TcpConn::writeAll(std::string_view data) {
  while (!data.empty()) {
    if (auto ready = waitReady(POLLWRNORM); !ready) return ready;
    // Winsock takes an int length, so a piece is capped at 1 MiB. 3,000,000 bytes need at least
    // three sends: 1048576, 1048576 and 902848. A send may accept less, and the loop continues
    // from what it took.
    int n = ::send(SOCKET(fd_), data.data(), int(std::min<size_t>(data.size(), 1 << 20)), 0);
    if (n == SOCKET_ERROR) {
      if (retryable(::WSAGetLastError())) continue;
      return fail(socketError("write"));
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
    if (auto ready = waitReady(POLLRDNORM); !ready) return fail(ready.error());
    // Bounded by what is still missing, so a reply's successor is left unread in the socket for
    // the next call.
    int want = int(std::min(sizeof buf, n - out.size()));
    int got = ::recv(SOCKET(fd_), buf, want, 0);
    if (got == SOCKET_ERROR) {
      if (retryable(::WSAGetLastError())) continue;
      return fail(socketError("read"));
    }
    // A return of 0 is the peer's orderly close; bytes already collected are discarded with the
    // error.
    if (got == 0) return fail(out.empty() ? "EOF" : "unexpected EOF");
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

Result<TcpConn> dialTCP(std::string_view address, std::chrono::milliseconds timeout) {
  // Comes first because name lookup and socket creation fail until Winsock has been started.
  if (auto started = win32::startWinsock(); !started)
    return failWrap(fmt::format("dial {}", address), started.error());
  auto hp = splitHostPort(address);
  if (!hp) return failWrap(fmt::format("dial {}", address), hp.error());
  auto deadline = Clock::now() + timeout;
  auto addrs = resolve(hp->host, hp->port, deadline);
  if (!addrs) return failWrap(fmt::format("dial {}", address), addrs.error());
  Error last("no addresses");
  for (const addrinfo* ai = addrs->get(); ai; ai = ai->ai_next) {
    auto s = connectOne(*ai, deadline);
    // The first address that connects wins, and the TcpConn takes over closing its socket.
    if (s) return TcpConn(int(*s));
    last = s.error();
  }
  return failWrap(fmt::format("dial {}", address), last);
}

}  // namespace korval
