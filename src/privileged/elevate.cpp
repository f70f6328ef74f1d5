/*
 * Runs an operation in an elevated child process and turns what happened into an outcome with a
 * message to show. elevateAndRun checks the operation, deletes an old result file, calls the given
 * spawner with the launcher's own path and then reads the file the child left in the state
 * directory. classifyElevation weighs the start state, the exit code and that result, in this
 * order. The JSON functions write and read these records, while validateSweepTarget separately
 * checks that a folder holds a game client.
 */
#include "privileged/elevate.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "config/state_dirs.h"
#include "privileged/elevate_platform.h"

namespace korval {

namespace {

constexpr size_t kResultFileLimit = 64 * 1024;

// The child's result, read once and removed; none when it left nothing usable.
std::optional<ElevatedResult> takeResult(const fs::path& stateDir) {
  fs::path path = stateDir / kElevatedResultFile;
  auto text = readFile(path, kResultFileLimit);
  std::error_code ec;
  // Removed even when the read failed, so that a leftover is not picked up by a later run; a
  // failed removal is ignored.
  fs::remove(path, ec);
  if (!text) return std::nullopt;
  return decodeElevatedResult(*text);
}

// With 12 files cleared and 2 locked, the text reports the 12 and then adds that 2 are still in
// use. Locked files do not turn the outcome into a failure.
std::string successMessage(const ElevationOutcome& o) {
  if (o.op != kClearCacheOp) return "Done.";
  if (!o.sweep) return "The cache was cleared with administrator rights.";
  std::string out =
      fmt::format("Cleared {} cached file(s) with administrator rights.", o.sweep->files);
  if (o.sweep->locked > 0)
    out += fmt::format(" {} file(s) are still in use — close the game and try again.",
                       o.sweep->locked);
  return out;
}

}  // namespace

bool isElevatedOp(std::string_view op) { return op == kClearCacheOp; }

bool canElevate() { return platform::hasAdminPrompt(); }

void to_json(json& j, const ElevatedResult& r) {
  j = json{{"op", r.op}, {"ok", r.ok}};
  if (!r.error.empty()) j["error"] = r.error;
  if (r.sweep) j["sweep"] = *r.sweep;
}

// Reads what to_json for ElevatedResult writes, so the keys must change together. A missing op or
// ok rejects the whole text, whereas a missing error becomes "" and a missing or non-object sweep
// stays empty.
std::optional<ElevatedResult> decodeElevatedResult(std::string_view text) {
  auto doc = parseJSON(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto op = jsonString(*doc, "op");
  auto ok = jsonBool(*doc, "ok");
  if (!op || !ok) return std::nullopt;
  ElevatedResult r{*op, *ok, jsonString(*doc, "error").value_or(""), std::nullopt};
  if (auto it = doc->find("sweep"); it != doc->end() && it->is_object()) r.sweep = it->get<CacheSweep>();
  return r;
}

void to_json(json& j, const ElevationOutcome& o) {
  j = json{{"op", o.op}, {"attempted", o.attempted}, {"cancelled", o.cancelled}, {"ok", o.ok}};
  if (!o.error.empty()) j["error"] = o.error;
  if (o.sweep) j["sweep"] = *o.sweep;
  j["message"] = o.message;
}

Status validateSweepTarget(std::string_view folder) {
  std::string dir = trimSpace(folder);
  if (dir.empty()) return fail("no install folder is configured — there is nothing to clear");
  if (!fs::path(dir).is_absolute())
    return fail(fmt::format("the configured install folder {} is not an absolute path", quote(dir)));
  std::error_code ec;
  auto st = fs::status(dir, ec);
  if (ec)
    return fail(Error::wrap(fmt::format("the configured install folder {} cannot be read", dir),
                            Error::fromErrorCode("", ec)));
  if (!fs::is_directory(st))
    return fail(fmt::format("the configured install folder {} is a file, not a folder", dir));
  // Requiring Wow.exe as a non-directory keeps a mistyped but existing folder from being accepted
  // as a place to clear.
  auto exe = fs::status(fs::path(dir) / "Wow.exe", ec);
  if (ec || !fs::exists(exe) || fs::is_directory(exe))
    return fail(fmt::format(
        "{} does not hold a WoW client (no Wow.exe), so the launcher will not clear a cache inside it",
        dir));
  return {};
}

// The operation becomes part of the child's command line, so a name isElevatedOp does not know is
// refused before the platform code is reached.
ElevatedSpawn spawnElevated(const fs::path& exe, std::string_view op) {
  if (!isElevatedOp(op))
    return ElevatedSpawn::notRun(
        ElevatedSpawn::Start::Failed,
        Error(fmt::format("refusing to elevate for an unknown operation {}", quote(op))));
  return platform::startElevated(exe, std::string(kElevatedOpOption) + std::string(op));
}

ElevationOutcome classifyElevation(std::string_view op, const ElevatedSpawn& spawn,
                                   const std::optional<ElevatedResult>& result) {
  ElevationOutcome o;
  o.op = op;
  using Start = ElevatedSpawn::Start;
  // Unless the child ran, the outcome returns here with attempted still false, and neither the
  // exit code nor the result is looked at.
  switch (spawn.start) {
    case Start::Dismissed:
      o.cancelled = true;
      o.message = "Not elevated — the administrator prompt was dismissed. Nothing was changed.";
      return o;
    case Start::Unsupported:
      o.error = spawn.error.text();
      o.message = "This launcher can only request administrator rights on Windows.";
      return o;
    case Start::Failed:
      o.error = spawn.error.text();
      o.message = "The launcher could not start an elevated helper: " + o.error;
      return o;
    case Start::Ran: break;
  }
  o.attempted = true;
  // Copied before success is decided, so a failed run can still report what it had cleared.
  if (result) o.sweep = result->sweep;
  auto resultError = [&](const char* otherwise) {
    return result && !result->error.empty() ? result->error : std::string(otherwise);
  };
  // The exit code outranks the file: a nonzero-style failure code gives an error even if the
  // result says ok. With kElevatedExitOk, a result of ok false and an empty error still fails,
  // using the fallback text.
  if (spawn.exitCode == kElevatedExitUnknownOp)
    o.error = "the elevated helper refused the operation and did nothing";
  else if (spawn.exitCode == kElevatedExitNoSettings)
    o.error = "the elevated helper could not read the launcher's own settings, so it did nothing";
  else if (spawn.exitCode != kElevatedExitOk)
    o.error = resultError("the elevated helper did not complete");
  else if (!result)
    o.error = "the elevated helper exited without reporting what it did";
  else if (!result->ok)
    o.error = resultError("the elevated operation did not complete");
  if (!o.error.empty()) {
    o.message = "That did not work with administrator rights either: " + o.error;
    return o;
  }
  o.ok = true;
  o.message = successMessage(o);
  return o;
}

ElevationOutcome elevateAndRun(std::string_view op, const fs::path& stateDir,
                               const ElevatedSpawner& spawn) {
  // Checked here as well as in spawnElevated, since the spawner is passed in and may be another
  // function.
  if (!isElevatedOp(op))
    return {std::string(op), false, false, false, "unknown operation", std::nullopt,
            "The launcher will not run that with administrator rights."};
  std::error_code ec;
  fs::remove(stateDir / kElevatedResultFile, ec);  // a stale result must not pass for this run's

  auto exe = executablePath();
  ElevatedSpawn started =
      exe ? spawn(*exe, op)
          : ElevatedSpawn::notRun(ElevatedSpawn::Start::Failed,
                                  Error::wrap("cannot locate the running launcher", exe.error()));
  std::optional<ElevatedResult> result;
  // The file is read as soon as the spawner returns, so a spawner reporting Ran must have waited
  // for the child to exit.
  if (started.start == ElevatedSpawn::Start::Ran) result = takeResult(stateDir);
  // With kElevatedExitOk, a dropped result leads to the "exited without reporting" error rather
  // than to success.
  if (result && result->op != op) result.reset();  // not this run's
  return classifyElevation(op, started, result);
}

}  // namespace korval
