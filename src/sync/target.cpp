/*
 * Resolves manifest paths against clientDir, passing on any error from pathInside.
 */
#include "sync/target.h"

#include "base/client_path.h"

namespace korval {

Result<std::filesystem::path> SyncTarget::pathOf(std::string_view rel) const {
  return pathInside(clientDir, rel);
}

}  // namespace korval
