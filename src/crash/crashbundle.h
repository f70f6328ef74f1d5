// The crash bundle: the client's known log files and its newest crash report, read from the
// client folder (Logs/ and Errors/, as the client writes them on Windows and under Wine) and
// redacted, for showing to the player and for the saved report. Nothing here changes the
// client's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "crash/redact.h"

namespace korval {

namespace fs = std::filesystem;

// At most this much of a file is shown; the rest stays in the game folder.
inline constexpr size_t kCrashLogBodyLimit = 65'536;
inline constexpr size_t kCrashReportBodyLimit = 524'288;

// One file of the bundle.
struct CrashFile {
  std::string name;
  std::string why;         // one line on what the file tells
  int64_t size = 0;        // on disk, in bytes
  bool empty = false;      // exists and is 0 bytes long
  bool truncated = false;  // body holds only the first part of the file
  std::string body;        // the redacted text; "" for an empty file

  bool operator==(const CrashFile&) const = default;
};
// Keys name, why, size, empty, truncated (left out when false), body.
void to_json(json& j, const CrashFile& f);

// The known log files of Logs/ and the newest crash report of Errors/, sorted by name.
// Fails only when there is no client folder or no Logs folder; a file that cannot be read
// is left out. Only plain files are read: a link in those folders is not followed.
Result<std::vector<CrashFile>> readCrashBundle(const CrashFacts& facts);

// The most recently modified "*Crash*.txt" or "*Error*.txt" of Errors/ (equal times: the
// first name), or none.
std::optional<CrashFile> latestCrashReport(const CrashFacts& facts);

// The name the launcher's own activity log has in a report and an archive.
inline constexpr std::string_view kLauncherLogName = "launcher-log.txt";

// The launcher's activity log (oldest line first) as a file of the report, redacted like the
// client's files: it tells how the game was started and how it ended, also when the client
// wrote nothing.
CrashFile launcherLogFile(const std::vector<std::string>& lines, const CrashFacts& facts);

// One line for the player: "2 files of crash data — Fatal.txt (100 B) — empty: gx.log".
std::string crashSummary(const std::vector<CrashFile>& files);

}  // namespace korval
