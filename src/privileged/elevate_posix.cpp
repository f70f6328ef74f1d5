// The elevated child on POSIX systems. There is no administrator prompt to start it through,
// so the launcher never starts one here. A child started by hand (for example under sudo)
// takes the usual per-user state folder and acts only on settings owned by the user it runs
// as, so a root child refuses a player's settings rather than sweeping with root's rights.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "config/state_dirs.h"
#include "privileged/elevate_platform.h"

namespace korval::platform {

bool hasAdminPrompt() { return false; }

ElevatedSpawn startElevated(const std::filesystem::path&, const std::string&) {
  return ElevatedSpawn::notRun(ElevatedSpawn::Start::Unsupported, Error(kNoAdminPrompt));
}

Result<std::filesystem::path> accountAppDataDir() { return userStateDir(); }

Status checkOwnedByThisAccount(const std::filesystem::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0)
    return fail(Error::fromErrno("cannot read the owner of " + file.string(), errno));
  uid_t self = ::geteuid();
  if (st.st_uid != self)
    return fail(fmt::format("refusing to act on {}: it is owned by uid {}, not by this account "
                            "(uid {})",
                            file.string(), st.st_uid, self));
  return {};
}

}  // namespace korval::platform
