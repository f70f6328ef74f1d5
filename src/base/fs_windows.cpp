// Windows side of the file helpers. Not built on Linux; the Windows port fills it: readFile with
// CreateFileW (FILE_SHARE_READ) and ReadFile up to the limit; writeFileAtomic writes name.tmp
// (CREATE_ALWAYS, locked with LockFileEx so two launchers cannot mix their contents), flushes
// it (FlushFileBuffers) and replaces the file with MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH); absoluteClean as on POSIX.
#include "base/fs.h"

#error "the Windows port of the file helpers is not written yet"
