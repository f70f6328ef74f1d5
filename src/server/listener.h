// A bound loopback listener, ready to serve once the server's routes are installed.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/error.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace korval {

class Listener {
 public:
  Listener();
  ~Listener();
  httplib::Server& http() { return *http_; }
  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:7788"
  // Serves until the listener is closed; an error when serving stopped for another reason.
  Status serve();
  void close();

 private:
  friend Result<std::unique_ptr<Listener>> listen(int port);
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
  std::atomic<bool> closed_{false};
};

// Binds 127.0.0.1:port; a port of 0 or below, or one that cannot be bound, falls back to a
// free port chosen by the system.
Result<std::unique_ptr<Listener>> listen(int port);

// The listening socket's options (platform side).
void setLoopbackSocketOptions(int sock);

}  // namespace korval
