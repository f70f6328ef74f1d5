// Symbolic links planted by tests, on every platform, and whether the tests run under Wine,
// which shows a link as the file it points to.
#pragma once

#include <filesystem>

namespace korval::testkit {

// Makes link point at target; false where this system lets no link be seen as one (Windows
// without the right to make links, Wine).
bool plantSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Whether this Windows program runs under Wine (false elsewhere).
bool underWine();

}  // namespace korval::testkit
