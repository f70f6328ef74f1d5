/*
 * Plants links through the standard library; a failure, such as a name already taken, gives false
 * instead of an exception.
 */
#include "support/links.h"

namespace korval::testkit {

bool plantSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
}

bool underWine() { return false; }

}  // namespace korval::testkit
