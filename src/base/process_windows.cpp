// Windows side of starting programs. Not built on Linux; the Windows port fills it:
// startProcess builds one command line with the quoting rules CommandLineToArgvW undoes (never
// through cmd.exe), a merged environment block for extraEnv, and calls CreateProcessW with
// CREATE_NO_WINDOW when quiet and bInheritHandles FALSE; the returned id is the process id and
// the handle is kept in a table for waitProcess (WaitForSingleObject, GetExitCodeProcess);
// findInPath uses SearchPathW with ".exe"; currentProcessId is GetCurrentProcessId.
#include "base/process.h"

#error "the Windows port of process starting is not written yet"
