// Whether two folders the launcher fills would reach into each other: one is the other, or
// lies somewhere inside it. A copy from one into the other would then copy into itself, and a
// sync or a clean-up of one would touch the other's files.
#pragma once

#include <filesystem>

namespace korval {

// Compared as written (absolute, cleaned) and as they are on disk (links resolved as far as
// the folders exist), so a link to the other folder, or to a folder inside it, overlaps too.
// Letters are compared in any case: so Windows compares them, and refusing a look-alike is
// the safe side elsewhere.
bool foldersOverlap(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace korval
