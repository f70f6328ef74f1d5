// The operating-system side of permissions.cpp: one implementation per platform.
#pragma once

#include <filesystem>
#include <vector>

namespace korval::platform {

// The system's name as the player knows it, for sentences: "Windows", "Linux".
const char* systemName();
// Whether paths compare without regard to case.
bool pathsIgnoreCase();
// Protected locations in order of preference: those the environment names (read as the system
// stores it), then fixed ones. May repeat; unset variables are left out.
std::vector<std::filesystem::path> protectedRootCandidates();

enum class RemoveOutcome { Removed, InUse, Denied, Failed };
// Removes each file (never a folder). A file another process holds open is InUse.
std::vector<RemoveOutcome> removeFiles(const std::vector<std::filesystem::path>& files);

}  // namespace korval::platform
