// The few socket operations the connection handling needs, without blocking: every wait is a
// poll with a time limit, so no peer can hold a thread longer than the caller allows.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace korval {

// The outcome of one receive or send: bytes moved, or why none were.
struct SocketIo {
  enum Kind { Moved, WouldBlock, Closed, Failed } kind;
  size_t bytes = 0;
};

// Makes an accepted connection non-blocking and keeps it from child processes (the game,
// the browser); false when it cannot be.
bool prepareConnection(socket_t sock);
SocketIo receiveSome(socket_t sock, char* data, size_t size);
SocketIo sendSome(socket_t sock, const char* data, size_t size);
// Shuts the connection down both ways and closes the socket.
void closeConnection(socket_t sock);

struct PollEntry {
  socket_t sock;
  bool wantWrite = false;  // otherwise readability (or a hang-up) is awaited
  bool ready = false;      // set by pollSockets
};
// Waits at most limit until one of the sockets is ready; false on a failure of the wait.
bool pollSockets(std::vector<PollEntry>& entries, std::chrono::milliseconds limit);

// The peer's or the local address of a connected socket ("" and -1 when unknown).
void socketAddress(socket_t sock, bool peer, std::string& ip, int& port);

// Ends a poll early from another thread: its readable end is polled beside the sockets.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool valid() const { return read_ != INVALID_SOCKET; }
  socket_t readEnd() const { return read_; }
  void wake();
  void drain();

 private:
  socket_t read_ = INVALID_SOCKET;
  socket_t write_ = INVALID_SOCKET;
};

}  // namespace korval
