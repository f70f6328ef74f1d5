// Starting the freshly installed launcher in place of the running one.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace korval {

// Starts the executable at path as a new process, with no arguments and its own folder as the
// working directory, without waiting for it. The error says the update is installed anyway.
Status restartInto(const std::filesystem::path& path);

}  // namespace korval
