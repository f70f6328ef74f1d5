// Windows side of the TCP client. Not built on Linux; the Windows port fills it with Winsock:
// WSAStartup once, getaddrinfo, a non-blocking connect waited for with WSAPoll up to the
// connect time-out, then send/recv each waited for with WSAPoll up to the deadline.
#include "account/tcp.h"

#error "the Windows port of the TCP client is not written yet"
