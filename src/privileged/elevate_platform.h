// The operating-system side of the elevated child: starting it through the administrator
// prompt (launcher side), and finding and trusting its settings (child side). One
// implementation per platform.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "privileged/elevate.h"

namespace korval::platform {

// The distinguished failures of starting the child.
inline constexpr const char* kPromptDismissed = "the administrator prompt was dismissed";
inline constexpr const char* kNoAdminPrompt =
    "this launcher can only request administrator rights on Windows";

// Whether startElevated can start anything here.
bool hasAdminPrompt();

// Starts exe with the single argument through the administrator prompt, hidden, in exe's
// folder, and waits for it at most kElevatedWait.
ElevatedSpawn startElevated(const std::filesystem::path& exe, const std::string& argument);

// The per-user application data folder of the account this process runs as (not of the
// account that started it).
Result<std::filesystem::path> accountAppDataDir();

// Fails unless file belongs to the account this process runs as.
Status checkOwnedByThisAccount(const std::filesystem::path& file);

}  // namespace korval::platform
