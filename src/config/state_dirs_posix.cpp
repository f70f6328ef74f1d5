/*
 * Finds the launcher's folders on Linux from environment variables first and system lookups
 * second, with an empty variable counting as unset. exeDir builds on executablePath, while
 * userStateDir and defaultClientDir fall back to homeDir. The folders are only named here, not
 * created.
 */
#include "config/state_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace korval {

namespace {
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

fs::path homeDir() {
  if (auto home = envValue("HOME"); !home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

Result<fs::path> executablePath() {
  std::error_code ec;
  // The kernel keeps this link pointing at the running binary's real path, so a single read gives
  // it with links resolved.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error::fromErrorCode("cannot locate the running executable", ec));
  return exe;
}

fs::path exeDir() {
  if (auto exe = executablePath()) return exe->parent_path();
  std::error_code ec;
  // With an error code the call does not throw for a lost working directory; the result is then an
  // empty path.
  return fs::current_path(ec);
}

Result<fs::path> userStateDir() {
  if (auto local = envValue("LOCALAPPDATA"); !local.empty()) return fs::path(local);
  // The XDG rule: a relative XDG_CONFIG_HOME is invalid and ignored.
  if (auto xdg = envValue("XDG_CONFIG_HOME"); !xdg.empty() && fs::path(xdg).is_absolute())
    return fs::path(xdg);
  if (auto home = homeDir(); !home.empty()) return home / ".config";
  return fail("neither LOCALAPPDATA, XDG_CONFIG_HOME nor a home folder is known");
}

fs::path defaultClientDir() {
  // The XDG rule again: a relative XDG_DATA_HOME is ignored.
  if (auto xdg = envValue("XDG_DATA_HOME"); !xdg.empty() && fs::path(xdg).is_absolute())
    return fs::path(xdg) / "Korval" / "WoW";
  if (auto home = homeDir(); !home.empty()) return home / ".local" / "share" / "Korval" / "WoW";
  return exeDir() / "WoW";
}

}  // namespace korval
