// The launcher's own file as the update check and the self-update see it.
#pragma once

#include <filesystem>
#include <system_error>

namespace korval {

// path with symbolic links resolved; path itself when that fails. An update replaces the real
// file, and its ".new" and ".old" companions lie beside that file.
inline std::filesystem::path resolvedLauncherPath(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  return ec ? path : real;
}

}  // namespace korval
