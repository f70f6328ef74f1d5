#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "server/listener.h"

namespace korval {

// SO_REUSEADDR only: SO_REUSEPORT (httplib's default) would let a second launcher bind the
// same port and share its connections, instead of falling back to a free port. The listening
// socket is kept from child processes (the game, the browser) so that it dies with us.
// TCP_NODELAY (inherited by the accepted connections): a reply goes out as headers and body
// in two writes, and without it the body waits for the page's delayed acknowledgement, 40 ms
// on every poll.
void setLoopbackSocketOptions(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  fcntl(sock, F_SETFD, fcntl(sock, F_GETFD) | FD_CLOEXEC);
}

}  // namespace korval
