// Windows side of the open-files test. Not built on Linux; the Windows port fills it: each file
// is opened for writing (CreateFileW, GENERIC_WRITE, share read|write, OPEN_EXISTING), and
// ERROR_SHARING_VIOLATION (32) or ERROR_LOCK_VIOLATION (33) means another process holds it;
// any other failure, or an open that succeeds (closed at once), means it does not.
#include "base/open_files.h"

#error "the Windows port of the open-files test is not written yet"
