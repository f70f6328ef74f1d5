#include "server/listener.h"

#include "base/url.h"
#include "server/loopback_http.h"

namespace korval {

namespace {

std::unique_ptr<httplib::Server> newHttpServer() {
  std::unique_ptr<httplib::Server> http = std::make_unique<LoopbackHttpServer>();
  http->set_socket_options([](socket_t sock) { setLoopbackSocketOptions(int(sock)); });
  return http;
}

}  // namespace

Listener::Listener() = default;
// Defined here, where httplib::Server can be made complete, because destroying http_ needs the
// full type.
Listener::~Listener() = default;

std::string Listener::address() const { return joinHostPort("127.0.0.1", std::to_string(port_)); }

Status Listener::serve() {
  if (http_->listen_after_bind() || closed_) return {};
  return fail("the launcher UI server stopped unexpectedly");
}

void Listener::close() {
  // Set before stop(), so that serve(), once released, already sees the requested close and
  // reports no error.
  closed_ = true;
  http_->stop();
}

Result<std::unique_ptr<Listener>> listen(int port) {
  auto listener = std::unique_ptr<Listener>(new Listener());
  listener->http_ = newHttpServer();
  if (port > 0 && listener->http_->bind_to_port("127.0.0.1", port)) {
    listener->port_ = port;
  } else {
    // A failed bind may leave the server half set up; start again with a fresh one.
    listener->http_ = newHttpServer();
    int bound = listener->http_->bind_to_any_port("127.0.0.1");
    if (bound <= 0) return fail("cannot listen on 127.0.0.1: no free port could be bound");
    listener->port_ = bound;
  }
  return listener;
}

}  // namespace korval
