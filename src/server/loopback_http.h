// The launcher's HTTP server: httplib parses requests and writes replies, but connections are
// kept here. Waiting connections sit in one waiting room; a worker takes a connection only
// once a whole request has arrived, answers it, and returns the connection to the room. So
// idle kept-alive connections and peers that send a header line now and then hold no worker,
// and the page's once-a-second state poll is answered whatever other local programs do.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/waiting_room.h"

namespace korval {

class LoopbackHttpServer : public httplib::Server {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer() override;

 private:
  class Admission;

  // Called on httplib's accepting thread: the new connection goes to the waiting room.
  bool process_and_close_socket(socket_t sock) override;

  void startConnections();
  void stopConnections();
  void work();
  void answer(Connection c);

  std::unique_ptr<WaitingRoom> room_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Connection> ready_;  // under mu_
  bool stopping_ = false;         // under mu_
  std::vector<std::thread> workers_;
};

}  // namespace korval
