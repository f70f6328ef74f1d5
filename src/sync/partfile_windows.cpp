// Windows side of PartFile. Not built on Linux; the Windows port fills it with CreateFileW
// (FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN for reads), WriteFile with an OVERLAPPED offset
// for positional writes, SetEndOfFile for truncation and FlushFileBuffers before the rename;
// openRead(root, path) through openBeneath; copyFrom with FSCTL_DUPLICATE_EXTENTS_TO_FILE
// where the volume is ReFS (a block clone), else ReadFile/WriteFile in 1 MiB blocks.
#include "sync/partfile.h"

#error "the Windows port of PartFile is not written yet"
