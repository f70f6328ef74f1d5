/*
 * Tests each known locale code against the client's Data folder, so results keep the list's order;
 * an error on one folder counts as absent.
 */
#include "client/locales.h"

#include "config/config.h"

namespace korval {

std::vector<std::string> localeDirsIn(const std::filesystem::path& clientDir) {
  std::vector<std::string> found;
  for (std::string_view code : kKnownLocales) {
    std::error_code ec;
    if (std::filesystem::is_directory(clientDir / "Data" / code, ec)) found.emplace_back(code);
  }
  return found;
}

std::vector<std::string> localeDirs(const Config& cfg) { return localeDirsIn(cfg.clientDir()); }

}  // namespace korval
