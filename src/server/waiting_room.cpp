/*
 * Keeps connections on one thread until a whole request has been read from each. Other threads
 * only put connections into admitted_ under mu_ and wake the poll; the watching thread moves them
 * to waiting_, which it alone touches and so needs no lock for. Each round it polls the waker and
 * all waiting sockets, reads from the ready ones, hands on complete requests through ready_, and
 * closes what is overdue. A connection comes back through admit once its request is answered.
 */
#include "server/waiting_room.h"

#include <algorithm>

#include "server/request_arrival.h"

namespace korval {

namespace {

constexpr size_t kReadChunk = 64u << 10;
// The longest a poll waits without a deadline due, so a lost wake-up costs at most this.
constexpr std::chrono::milliseconds kMaxPollWait(1000);

}  // namespace

// The thread starts in the initializer list and uses the other members at once, which works
// because thread_ is declared last and so is built after them.
WaitingRoom::WaitingRoom(WaitingLimits limits, Ready ready)
    : limits_(limits), ready_(std::move(ready)), thread_([this] { run(); }) {}

WaitingRoom::~WaitingRoom() { stop(); }

void WaitingRoom::admit(Connection c) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      admitted_.push_back(std::move(c));
      // Moving a Connection copies its plain socket number, so it is reset here to show that the
      // room now owns the socket; otherwise the line below would close it.
      c.sock = INVALID_SOCKET;
    }
  }
  if (c.sock != INVALID_SOCKET) return closeConnection(c.sock);
  waker_.wake();
}

void WaitingRoom::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  waker_.wake();
  // A second call, such as the destructor's after an explicit stop, finds nothing to join. The
  // ready callback must not call this: it runs on the watching thread, which cannot join itself.
  if (thread_.joinable()) thread_.join();
}

void WaitingRoom::takeAdmitted(Clock::time_point now) {
  std::vector<Connection> admitted;
  {
    std::lock_guard lock(mu_);
    // Taking the list in one swap frees mu_ before ready_ is called, so the callback may itself
    // call admit.
    admitted.swap(admitted_);
  }
  for (auto& c : admitted) {
    // A pipelined request may already be complete; a part of one has its time running.
    auto limit = c.received.empty() ? limits_.idleLimit : limits_.requestLimit;
    Waiting w{std::move(c), now, now + limit};
    if (handOnIfComplete(w)) waiting_.push_back(std::move(w));
  }
  while (waiting_.size() > limits_.capacity) shedOldest();
}

bool WaitingRoom::handOnIfComplete(Waiting& w) {
  switch (requestArrival(w.conn.received, limits_.bodyLimit)) {
    case Arrival::Partial:
      return true;
    case Arrival::Complete:
      ready_(std::move(w.conn));
      return false;
    case Arrival::TooLarge:
      closeConnection(w.conn.sock);
      return false;
  }
  return false;
}

bool WaitingRoom::receive(Waiting& w, Clock::time_point now) {
  bool first = w.conn.received.empty();
  size_t had = w.conn.received.size();
  w.conn.received.resize(had + kReadChunk);
  SocketIo io = receiveSome(w.conn.sock, w.conn.received.data() + had, kReadChunk);
  w.conn.received.resize(had + (io.kind == SocketIo::Moved ? io.bytes : 0));
  if (io.kind == SocketIo::WouldBlock) return true;
  if (io.kind != SocketIo::Moved) {
    closeConnection(w.conn.sock);
    return false;
  }
  // Only the first bytes set the request's deadline; later ones do not extend it, so a peer
  // sending a byte at a time still runs out of time.
  if (first) w.deadline = now + limits_.requestLimit;
  return handOnIfComplete(w);
}

void WaitingRoom::shedOldest() {
  auto oldest = std::min_element(waiting_.begin(), waiting_.end(),
                                 [](const Waiting& a, const Waiting& b) { return a.since < b.since; });
  closeConnection(oldest->conn.sock);
  waiting_.erase(oldest);
}

void WaitingRoom::run() {
  std::vector<PollEntry> entries;
  for (;;) {
    auto now = Clock::now();
    takeAdmitted(now);
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
    }
    auto wait = kMaxPollWait;
    entries.assign(1, PollEntry{waker_.readEnd()});
    for (const auto& w : waiting_) {
      entries.push_back({w.conn.sock});
      // The cast drops fractions, so 0.4 ms left would become 0 and the loop would spin until the
      // deadline; the added millisecond makes the poll end just after it.
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now) +
                                std::chrono::milliseconds(1));
    }
    // The short sleep keeps a poll that fails repeatedly from taking a whole core.
    if (!pollSockets(entries, wait)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (entries[0].ready) waker_.drain();
    now = Clock::now();
    std::vector<Waiting> still;
    still.reserve(waiting_.size());
    for (size_t i = 0; i < waiting_.size(); ++i) {
      Waiting& w = waiting_[i];
      // Entry 0 is the waker, so connection i has entry i + 1; waiting_ must not change between
      // building the entries and this loop. Reading comes before the deadline check, so a request
      // completed at the last moment is still handed on.
      bool keep = entries.size() > i + 1 && entries[i + 1].ready ? receive(w, now) : true;
      if (keep && now >= w.deadline) {
        closeConnection(w.conn.sock);
        keep = false;
      }
      if (keep) still.push_back(std::move(w));
    }
    waiting_.swap(still);
  }
  for (auto& w : waiting_) closeConnection(w.conn.sock);
  waiting_.clear();
  // Catches connections admitted after the last takeAdmitted but before stopping_ was set; later
  // ones are closed by admit itself.
  std::lock_guard lock(mu_);
  for (auto& c : admitted_) closeConnection(c.sock);
  admitted_.clear();
}

}  // namespace korval
