// Restricting a file to the current user: a file that can hold a password or a token is
// readable by its owner only.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace korval {

// Owner-only access (mode 0600 on POSIX; the user's own ACL on Windows).
Status protectFile(const std::filesystem::path& path);

}  // namespace korval
