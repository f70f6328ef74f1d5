// What the page's three crash actions do, without the HTTP around them: show the bundle,
// save it as a report file, and send the archive to the realm, saving the report instead
// when the realm does not take it, so the player always keeps something to pass on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "crash/crashbundle.h"
#include "crash/crashupload.h"
#include "crash/redact.h"

namespace korval {

// Gathered by the caller from the configuration for one request.
struct CrashContext {
  CrashFacts facts;             // client folder, account and machine names, password
  CrashUploadTarget target;     // crash_url, crash_token, channel
  std::filesystem::path stateDir;  // the folder of the launcher's settings
  std::string launcherVersion;
  std::vector<std::string> launcherLog;  // the activity log, oldest first; goes with every report
};

struct CrashShowOutcome {
  bool ok = false;
  std::vector<CrashFile> files;
  std::string summary;
  std::string error;
};
// ok, files and summary; or ok false, error and an empty files list.
void to_json(json& j, const CrashShowOutcome& o);

struct CrashSaveOutcome {
  bool ok = false;
  std::string path;
  std::string summary;
  std::string error;
};
// ok, path and summary; or ok false and error.
void to_json(json& j, const CrashSaveOutcome& o);

struct CrashSendOutcome {
  bool ok = false;
  std::vector<std::string> files;  // the archive's members
  int64_t size = 0;                // the archive's size in bytes
  std::string saved;               // the report saved instead, when the upload failed
  std::string error;
};
// ok, files and size; or ok false, error and saved (left out when empty).
void to_json(json& j, const CrashSendOutcome& o);

CrashShowOutcome showCrashBundle(const CrashContext& ctx);
CrashSaveOutcome saveCrashReport(const CrashContext& ctx);
CrashSendOutcome sendCrashReport(const CrashContext& ctx, std::string_view note);

}  // namespace korval
