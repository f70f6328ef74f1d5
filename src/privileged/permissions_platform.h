// The operating-system side of permissions.cpp: one implementation per platform.
#pragma once

#include <filesystem>
#include <vector>

namespace korval::platform {

// The system's name as the player knows it, for sentences: "Windows", "Linux".
const char* systemName();
// Whether paths compare without regard to case.
bool pathsIgnoreCase();
// Environment variables naming protected locations, then fixed ones, in order of preference.
std::vector<const char*> protectedRootVariables();
std::vector<const char*> protectedRootPaths();

enum class RemoveOutcome { Removed, InUse, Denied, Failed };
// Removes each file (never a folder). A file another process holds open is InUse.
std::vector<RemoveOutcome> removeFiles(const std::vector<std::filesystem::path>& files);

}  // namespace korval::platform
