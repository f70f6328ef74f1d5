#include "server/loopback_http.h"

#include "base/text.h"
#include "server/connection_stream.h"
#include "server/http.h"

namespace korval {

namespace {

using namespace std::chrono_literals;

// Handlers may block for seconds (a sign-in, a folder inspection); workers are only taken by
// whole requests, so these are plenty for the page and any script beside it.
constexpr size_t kWorkers = 32;
// A kept-alive connection may wait this long for its next request (the page asks every second).
constexpr auto kIdleLimit = 5s;
// A request's header block and body must arrive within this time of its first byte.
constexpr auto kRequestLimit = 3s;
// Reading a body that was not awaited whole (chunked) ends this long after the request began.
constexpr auto kBodyReadLimit = 5s;
// Connections kept waiting at once; beyond it the one waiting longest is closed.
constexpr size_t kWaitingCapacity = 256;
constexpr size_t kRequestsPerConnection = 1000;

// A handler that refused a body it left unread asks for the connection to be closed; httplib
// adds its own "Connection: close" when the client asked for it, so the header is made one.
void oneConnectionHeader(httplib::Response& res) {
  bool close = false;
  for (auto it = res.headers.find("Connection");
       it != res.headers.end() && equalFold(it->first, "Connection"); ++it)
    close = close || equalFold(trimSpace(it->second), "close");
  if (!close) return;
  res.headers.erase("Connection");
  res.headers.erase("Keep-Alive");
  res.set_header("Connection", "close");
}

}  // namespace

// httplib's task queue, asked for when serving starts and shut down when it stops: each
// accepted connection is admitted on the accepting thread at once.
class LoopbackHttpServer::Admission : public httplib::TaskQueue {
 public:
  explicit Admission(LoopbackHttpServer& server) : server_(server) { server_.startConnections(); }
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { server_.stopConnections(); }

 private:
  LoopbackHttpServer& server_;
};

LoopbackHttpServer::LoopbackHttpServer() {
  new_task_queue = [this] { return new Admission(*this); };
  // What the Keep-Alive reply header announces.
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kIdleLimit).count());
  set_keep_alive_max_count(kRequestsPerConnection);
  set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    oneConnectionHeader(res);
  });
}

LoopbackHttpServer::~LoopbackHttpServer() { stopConnections(); }

bool LoopbackHttpServer::process_and_close_socket(socket_t sock) {
  if (!room_ || !prepareConnection(sock)) {
    closeConnection(sock);
    return false;
  }
  room_->admit(Connection{sock});
  return true;
}

void LoopbackHttpServer::startConnections() {
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  room_ = std::make_unique<WaitingRoom>(
      WaitingLimits{kIdleLimit, kRequestLimit, kWaitingCapacity, kLargeBodyLimit},
      [this](Connection c) {
        {
          std::lock_guard lock(mu_);
          ready_.push_back(std::move(c));
        }
        wake_.notify_one();
      });
  for (size_t i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { work(); });
}

void LoopbackHttpServer::stopConnections() {
  if (room_) room_->stop();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  for (auto& c : ready_) closeConnection(c.sock);
  ready_.clear();
  room_.reset();
}

void LoopbackHttpServer::work() {
  for (;;) {
    Connection c;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
      if (stopping_) return;
      c = std::move(ready_.front());
      ready_.pop_front();
    }
    answer(std::move(c));
  }
}

void LoopbackHttpServer::answer(Connection c) {
  auto writeLimit = std::chrono::seconds(write_timeout_sec_) +
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::microseconds(write_timeout_usec_));
  ConnectionStream strm(c.sock, std::move(c.received),
                        ConnectionStream::Clock::now() + kBodyReadLimit, writeLimit);
  bool last = ++c.served >= kRequestsPerConnection;
  bool clientClosed = false;
  bool ok = process_request(strm, last, clientClosed, nullptr);
  if (!ok || last || clientClosed || strm.replySaidClose()) return closeConnection(c.sock);
  c.received = strm.takeUnread();
  room_->admit(std::move(c));
}

}  // namespace korval
