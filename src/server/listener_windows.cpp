#include <winsock2.h>

#include "server/listener.h"

namespace korval {

// SO_EXCLUSIVEADDRUSE: no other process may bind the port while the launcher holds it, so a
// second launcher falls back to a free port. Sockets are not inherited by children on Windows
// unless asked for (SetHandleInformation clears HANDLE_FLAG_INHERIT to be sure). TCP_NODELAY:
// headers and body go out at once instead of waiting for the delayed acknowledgement.
void setLoopbackSocketOptions(int sock) {
  BOOL yes = TRUE;
  setsockopt(SOCKET(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
  setsockopt(SOCKET(sock), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  SetHandleInformation(reinterpret_cast<HANDLE>(SOCKET(sock)), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace korval
