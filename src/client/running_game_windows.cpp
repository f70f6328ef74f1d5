// Windows side of the running-game test. Not built on Linux; the Windows port fills it:
// GameIsRunning opens WowExe() for writing (CreateFileW, GENERIC_WRITE, share read|write,
// OPEN_EXISTING): ERROR_SHARING_VIOLATION (32) or ERROR_LOCK_VIOLATION (33) means the game
// runs; any other failure, or an open that succeeds (closed at once), means it does not.
// filesInUse asks the same question file by file.
#include "client/running_game.h"

#error "the Windows port of the running-game test is not written yet"
