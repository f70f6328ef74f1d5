// Posting a crash archive to the realm's crash receiver. The archive goes only to the
// configured https address (or a loopback address, for a local receiver), never on through a
// redirect, and carries the crash token and nothing else of the launcher's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

inline constexpr size_t kCrashNoteMaxBytes = 200;
inline constexpr size_t kCrashAnswerMaxBytes = 4096;
inline constexpr std::chrono::seconds kCrashUploadTimeout{60};

// Where and how a crash archive is sent (crash_url, crash_token, the client channel).
struct CrashUploadTarget {
  std::string url;
  std::string token;
  bool devChannel = false;  // notes are marked "[dev]"
};

// The address to post to: crash_url trimmed, https, or http(s) to a loopback address.
Result<std::string> crashUploadAddress(std::string_view url);
// True only when an acceptable upload address and a token are configured.
bool crashSendReady(std::string_view url, std::string_view token);

// The X-Korval-Crash-Note value: the trimmed note ("[dev] " before it on the developer
// channel), at most 200 bytes cut at a character boundary, line breaks and other control
// characters as spaces; none when that leaves nothing.
std::optional<std::string> crashNoteHeader(std::string_view note, bool devChannel);

// Posts the archive with its token and note; succeeds only on status 200. Never retried.
Status sendCrashZip(const CrashUploadTarget& target, std::string_view archive, std::string_view note);

}  // namespace korval
