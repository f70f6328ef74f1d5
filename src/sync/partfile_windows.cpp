// Windows side of PartFile. Not built on Linux; the Windows port fills it with CreateFileW
// (FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN for reads), WriteFile with an OVERLAPPED offset
// for positional writes, SetEndOfFile for truncation and FlushFileBuffers before the rename.
#include "sync/partfile.h"

#error "the Windows port of PartFile is not written yet"
