// The crash report file: the redacted bundle as one plain text the player can pass on by
// hand, with Windows line ends so that Notepad shows it as written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "crash/crashbundle.h"

namespace korval {

inline constexpr std::string_view kCrashReportFileName = "korval-crash-report.txt";

// The report's text, every line ending in CR LF.
std::string crashReportText(const std::vector<CrashFile>& files, std::string_view launcherVersion);

// Writes the report as korval-crash-report.txt into stateDir (the folder of the launcher's
// settings), creating the folder and replacing an earlier report; returns the file's path.
// Fails without writing anything when there are no files.
Result<std::filesystem::path> writeCrashReport(const std::filesystem::path& stateDir,
                                               const std::vector<CrashFile>& files,
                                               std::string_view launcherVersion);

}  // namespace korval
