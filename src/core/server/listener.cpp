#include "core/server/server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include "base/url.h"

namespace korval {

namespace {

std::mutex portMu;
std::string rememberedPort;

// SO_REUSEADDR only: SO_REUSEPORT (httplib's default) would let a second launcher bind the
// same port and share its connections, instead of falling back to a free port. The listening
// socket is kept from child processes (the game, the browser) so that it dies with us.
void loopbackSocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  fcntl(sock, F_SETFD, fcntl(sock, F_GETFD) | FD_CLOEXEC);
}

std::unique_ptr<httplib::Server> newHttpServer() {
  auto http = std::make_unique<httplib::Server>();
  http->set_socket_options(loopbackSocketOptions);
  return http;
}

}  // namespace

std::string Listener::address() const { return joinHostPort("127.0.0.1", std::to_string(port_)); }

Status Listener::serve() {
  if (http_->listen_after_bind() || closed_) return {};
  return fail("the launcher UI server stopped unexpectedly");
}

void Listener::close() {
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
  rememberPort(listener->address());
  return listener;
}

void rememberPort(std::string_view address) {
  auto hp = splitHostPort(address);
  if (!hp) return;
  std::lock_guard lock(portMu);
  rememberedPort = hp->port;
}

std::string boundPort() {
  std::lock_guard lock(portMu);
  return rememberedPort;
}

}  // namespace korval
