// Retrying a refused operation with administrator rights: the launcher starts a second copy
// of its own executable through the administrator prompt, tells it only the operation's name,
// waits for it, and reads back what it did from a small result file beside the settings.
// The list of such operations is fixed and short: "clearcache", the cache sweep.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "privileged/permissions.h"

namespace korval {

namespace fs = std::filesystem;

inline constexpr std::string_view kClearCacheOp = "clearcache";
inline constexpr std::string_view kElevatedOpOption = "-elevated-op=";
inline constexpr std::string_view kElevatedResultFile = "elevated-result.json";
inline constexpr std::chrono::milliseconds kElevatedWait{300'000};

// The child's exit codes.
inline constexpr int kElevatedExitOk = 0;
inline constexpr int kElevatedExitFailed = 1;      // failed (result recorded) or not recorded
inline constexpr int kElevatedExitUnknownOp = 2;   // not an operation done with admin rights
inline constexpr int kElevatedExitNoSettings = 3;  // state folder or settings not found/trusted

// Whether op is one the launcher performs with administrator rights.
bool isElevatedOp(std::string_view op);
// Whether this platform has an administrator prompt to start the elevated child through.
bool canElevate();

// What the child writes to elevated-result.json (owner-only).
struct ElevatedResult {
  std::string op;
  bool ok = false;
  std::string error;                // left out when empty
  std::optional<CacheSweep> sweep;  // left out when absent
};
void to_json(json& j, const ElevatedResult& r);
// None for anything but an object with a text "op" and a boolean "ok".
std::optional<ElevatedResult> decodeElevatedResult(std::string_view text);

// How starting the elevated child went.
struct ElevatedSpawn {
  enum class Start {
    Ran,          // the child ran; exitCode is its exit code
    Dismissed,    // the player dismissed the administrator prompt
    Unsupported,  // this platform has no administrator prompt
    Failed,       // any other failure to start or wait
  };
  Start start = Start::Failed;
  int exitCode = 0;
  Error error;  // when the child did not run

  static ElevatedSpawn ran(int exitCode) { return {Start::Ran, exitCode, Error()}; }
  static ElevatedSpawn notRun(Start start, Error error) { return {start, 0, std::move(error)}; }
};

// The answer to the page.
struct ElevationOutcome {
  std::string op;
  bool attempted = false;  // an elevated child actually ran
  bool cancelled = false;  // the player dismissed the administrator prompt
  bool ok = false;
  std::string error;                // left out when empty
  std::optional<CacheSweep> sweep;  // left out when absent
  std::string message;              // one sentence for the player
};
void to_json(json& j, const ElevationOutcome& o);

// Why the launcher must not sweep a cache inside folder (the configured client folder), or
// nothing: it must be an absolute path to a folder that holds Wow.exe.
Status validateSweepTarget(std::string_view folder);

// Starts exe with "-elevated-op=" + op through the administrator prompt and waits for it
// (at most five minutes). Refuses unknown operations before any prompt.
ElevatedSpawn spawnElevated(const fs::path& exe, std::string_view op);

using ElevatedSpawner = std::function<ElevatedSpawn(const fs::path& exe, std::string_view op)>;

// The outcome of a spawn and the child's result, if it left one.
ElevationOutcome classifyElevation(std::string_view op, const ElevatedSpawn& spawn,
                                   const std::optional<ElevatedResult>& result);

// The whole launcher side: clears an old result file in stateDir, starts the child, reads
// and removes the result it left, and classifies it. spawn is spawnElevated by default.
ElevationOutcome elevateAndRun(std::string_view op, const fs::path& stateDir,
                               const ElevatedSpawner& spawn = spawnElevated);

}  // namespace korval
