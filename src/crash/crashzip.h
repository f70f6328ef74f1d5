// The crash archive: the client's log files and its newest crash reports packed into a ZIP in
// memory for the realm's crash receiver. The files go as the client wrote them, with only
// credentials scrubbed; the player agrees to that on the page before sending.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korval {

namespace fs = std::filesystem;

inline constexpr size_t kCrashZipMaxMembers = 64;
inline constexpr size_t kCrashZipMaxReports = 3;        // from Errors/
inline constexpr size_t kCrashZipMaxBytes = 2'097'152;  // what the receiver accepts
// What is read from the client's folders for one archive, all files together.
inline constexpr size_t kCrashZipReadBudget = 64u << 20;

// True when the name's extension (from its last ".", none when a "/" or "\" follows that
// ".") is ".log", ".txt" or ".wtf", ignoring case.
bool isCrashTextFile(std::string_view name);

// The name a file of Logs/ or Errors/ gets in the archive, or none when it is not sent:
// known client logs as they are; "WoWError", "Crash" and "wow-" text files as they are;
// "<date> <time> Crash.txt" style reports as "Crash-<date>-<time>.txt" (":" as ".").
// Names with a control character, and names kept as they are that hold a backslash, are
// never taken, so that no member can place itself outside the folder it is unpacked into.
std::optional<std::string> crashMemberName(std::string_view name);

// The names of the n most recently modified plain files of folder that crashMemberName
// takes, newest first (equal times by name). A folder that cannot be listed gives none.
std::vector<std::string> newestCrashReports(const fs::path& folder, size_t n);

struct CrashArchive {
  std::string bytes;
  std::vector<std::string> members;  // in the order they were added
};

// A text that is not a file of the client's, such as the launcher's own log.
struct CrashMember {
  std::string name;
  std::string text;
};

// Every plain file of Logs/ (in name order), the newest crash reports of Errors/, then the
// extra members, each through scrubSecrets with the password, Deflate-compressed. A name met
// twice gets "-2", "-3" before its extension. Fails with more than 64 members, with none, or
// over 2 MiB.
Result<CrashArchive> buildCrashZip(const fs::path& clientDir, std::string_view password,
                                   const std::vector<CrashMember>& extra = {});

// The size rule of the receiver: up to and including 2 MiB.
Status checkCrashArchiveSize(size_t size);

}  // namespace korval
