// The elevated child: the launcher's executable started with "-elevated-op=<op>". It works
// out everything from its own account (never from what the starting process could have
// planted), refuses settings that belong to another account, performs the one operation,
// records the result beside the settings and exits. Nothing else of the launcher starts.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "privileged/elevate.h"
#include "privileged/permissions.h"

namespace korval {

// What the child takes from its platform; the platform's own by default, replaced in tests.
struct ElevatedChildHost {
  // The per-user application data folder of the child's own account.
  std::function<Result<std::filesystem::path>()> appDataDir;
  // Fails unless the file belongs to the child's own account.
  std::function<Status(const std::filesystem::path&)> checkOwner;
  // The cache sweep.
  std::function<Result<CacheSweep>(const Config&)> clearCache;
  // Standard error.
  std::ostream* err = nullptr;
};
ElevatedChildHost platformChildHost();

// The whole child; returns its exit code (kElevatedExit*).
int runElevatedChild(std::string_view op, const ElevatedChildHost& host);
int runElevatedChild(std::string_view op);

}  // namespace korval
