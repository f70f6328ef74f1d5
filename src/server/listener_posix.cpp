#include <fcntl.h>
#include <sys/socket.h>

#include "server/listener.h"

namespace korval {

// SO_REUSEADDR only: SO_REUSEPORT (httplib's default) would let a second launcher bind the
// same port and share its connections, instead of falling back to a free port. The listening
// socket is kept from child processes (the game, the browser) so that it dies with us.
void setLoopbackSocketOptions(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  fcntl(sock, F_SETFD, fcntl(sock, F_GETFD) | FD_CLOEXEC);
}

}  // namespace korval
