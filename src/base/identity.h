// Who and where the launcher runs: the names a crash report may carry and redacts, and the
// system's name for the page's consent line.
#pragma once

#include <string>

namespace korval {

struct LocalIdentity {
  std::string system;   // "Windows", "Linux"
  std::string user;     // the account's login name; "" when unknown
  std::string machine;  // the computer's name; "" when unknown
};

LocalIdentity localIdentity();

}  // namespace korval
