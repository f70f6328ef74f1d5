// Windows side of the permission helpers. Not built on Linux; the Windows port fills it:
//   systemName() "Windows"; pathsIgnoreCase() true;
//   protectedRootVariables(): ProgramFiles, ProgramFiles(x86), ProgramW6432, CommonProgramFiles,
//     SystemRoot; protectedRootPaths(): "C:\Program Files", "C:\Program Files (x86)",
//     "C:\Windows";
//   removeFiles(): DeleteFileW per file; ERROR_SHARING_VIOLATION (32) and ERROR_LOCK_VIOLATION
//     (33) are InUse, ERROR_ACCESS_DENIED (5) Denied, anything else Failed.
#include "privileged/permissions_platform.h"

#error "the Windows port of the permission helpers is not written yet"
