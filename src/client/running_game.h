// Is the game running? Every change of client files asks first: a client whose Wow.exe is in
// use by another process is running, and its files must be left alone.
#pragma once

#include "config/config.h"

namespace korval {

// True while another process on this machine uses the current channel's Wow.exe.
bool gameIsRunning(const Config& cfg);

}  // namespace korval
