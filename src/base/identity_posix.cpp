#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/identity.h"

namespace korval {

namespace {

// The password database first: $USER can be missing or stale under sudo and in services.
std::string loginName() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? size_t(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

LocalIdentity localIdentity() {
#if defined(__APPLE__)
  std::string system = "macOS";
#else
  std::string system = "Linux";
#endif
  return {std::move(system), loginName(), hostName()};
}

}  // namespace korval
