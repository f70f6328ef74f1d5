/*
 * Checks how the launcher asks for an operation with administrator rights and what it makes of the
 * answer, without showing a prompt. A spawner callable stands where the prompt would be: it is
 * handed an executable and an operation, and returns either an exit code or the reason nothing
 * ran. The helper's own account travels separately, as elevated-result.json in the state folder,
 * which has to be cleared before the spawn and removed after reading. The table test covers how
 * exit code and record combine into an outcome, and the later tests run the whole round with
 * lambdas as the child.
 */
#include "privileged/elevate.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::ScratchDir;
using testkit::writeText;
using Start = ElevatedSpawn::Start;

// Opens the message in the rows where the helper ran and failed; the outcome's error field holds
// the same reason without it.
const std::string kFailure = "That did not work with administrator rights either: ";

// The record a helper would leave for "clearcache", the operation the table classifies.
ElevatedResult resultOf(bool ok, std::string error, std::optional<CacheSweep> sweep) {
  return {"clearcache", ok, std::move(error), sweep};
}

TEST(ElevationOutcome, ClassifiesSpawnExitCodeAndResult) {
  // In order: files removed, bytes, files in use, files refused, files failed. So this is 4 files
  // of 400 bytes with 1 refused, which agrees with the error text of the row that uses it.
  const CacheSweep sweep{4, 400, 0, 1, 0};
  const struct {
    const char* what;
    ElevatedSpawn spawn;
    std::optional<ElevatedResult> result;
    // In this table attempted is true exactly in the rows built with ran(). A dismissed prompt is
    // cancelled rather than failed, so its error stays empty.
    bool attempted, cancelled, ok;
    std::string error, message;
  } cases[] = {
      {"prompt dismissed", ElevatedSpawn::notRun(Start::Dismissed, Error("the administrator prompt was dismissed")),
       std::nullopt, false, true, false, "",
       "Not elevated — the administrator prompt was dismissed. Nothing was changed."},
      {"no prompt here", ElevatedSpawn::notRun(Start::Unsupported, Error("no prompt")), std::nullopt,
       false, false, false, "no prompt", "This launcher can only request administrator rights on Windows."},
      {"other start error", ElevatedSpawn::notRun(Start::Failed, Error("boom")), std::nullopt, false,
       false, false, "boom", "The launcher could not start an elevated helper: boom"},
      {"exit 2", ElevatedSpawn::ran(2), std::nullopt, true, false, false,
       "the elevated helper refused the operation and did nothing",
       kFailure + "the elevated helper refused the operation and did nothing"},
      {"exit 3", ElevatedSpawn::ran(3), std::nullopt, true, false, false,
       "the elevated helper could not read the launcher's own settings, so it did nothing",
       kFailure + "the elevated helper could not read the launcher's own settings, so it did nothing"},
      {"exit 1 with result error", ElevatedSpawn::ran(1), resultOf(false, "1 file(s) were still refused", sweep),
       true, false, false, "1 file(s) were still refused", kFailure + "1 file(s) were still refused"},
      {"exit 1 without result", ElevatedSpawn::ran(1), std::nullopt, true, false, false,
       "the elevated helper did not complete", kFailure + "the elevated helper did not complete"},
      {"exit 0 without result", ElevatedSpawn::ran(0), std::nullopt, true, false, false,
       "the elevated helper exited without reporting what it did",
       kFailure + "the elevated helper exited without reporting what it did"},
      {"exit 0, result not ok", ElevatedSpawn::ran(0), resultOf(false, "", std::nullopt), true, false,
       false, "the elevated operation did not complete",
       kFailure + "the elevated operation did not complete"},
      {"success with sweep", ElevatedSpawn::ran(0), resultOf(true, "", CacheSweep{5, 10, 2, 0, 0}), true,
       false, true, "",
       "Cleared 5 cached file(s) with administrator rights. 2 file(s) are still in use — close the "
       "game and try again."},
      {"success, nothing in use", ElevatedSpawn::ran(0), resultOf(true, "", CacheSweep{5, 10, 0, 0, 0}),
       true, false, true, "", "Cleared 5 cached file(s) with administrator rights."},
      {"success without sweep", ElevatedSpawn::ran(0), resultOf(true, "", std::nullopt), true, false,
       true, "", "The cache was cleared with administrator rights."},
  };
  for (const auto& c : cases) {
    // Success takes both an exit code of 0 and a record that says ok; the rows with exit 0 and a
    // missing or negative record must come out as failures.
    ElevationOutcome o = classifyElevation("clearcache", c.spawn, c.result);
    EXPECT_EQ(o.op, "clearcache") << c.what;
    EXPECT_EQ(o.attempted, c.attempted) << c.what;
    EXPECT_EQ(o.cancelled, c.cancelled) << c.what;
    EXPECT_EQ(o.ok, c.ok) << c.what;
    EXPECT_EQ(o.error, c.error) << c.what;
    EXPECT_EQ(o.message, c.message) << c.what;
    // The counts are handed on for failures too, as in the row with exit 1 and a result error.
    EXPECT_EQ(o.sweep, c.result ? c.result->sweep : std::nullopt) << c.what;
  }
}

TEST(ElevationOutcome, JsonLeavesOutAnEmptyErrorAndAnAbsentSweep) {
  ElevationOutcome o{"clearcache", false, true, false, "", std::nullopt, "Not elevated."};
  // The expected text has its keys in alphabetical order, not in the order of the struct's
  // members.
  EXPECT_EQ(json(o).dump(),
            R"({"attempted":false,"cancelled":true,"message":"Not elevated.","ok":false,"op":"clearcache"})");
  o.error = "x";
  // Five different values, so a count written under the wrong key would show: "failed" is the last
  // member and must be 5.
  o.sweep = CacheSweep{1, 2, 3, 4, 5};
  json j = o;
  EXPECT_EQ(j["error"], "x");
  EXPECT_EQ(j["sweep"]["failed"], 5);
}

TEST(ElevatedResult, DecodesOnlyAWellFormedRecord) {
  ElevatedResult r{"clearcache", false, "2 file(s) could not be removed", CacheSweep{1, 2, 0, 0, 2}};
  auto back = decodeElevatedResult(dumpJSON(json(r)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->op, r.op);
  EXPECT_EQ(back->ok, r.ok);
  EXPECT_EQ(back->error, r.error);
  EXPECT_EQ(back->sweep, r.sweep);
  // These cover no text, a value that is not an object, a missing "ok", wrong types for "op" and
  // "ok", and a record cut off in mid-write. Each must yield no result, so a half-written file
  // cannot pass for a report.
  for (const char* bad : {"", "[]", "{\"op\":\"clearcache\"}", "{\"op\":1,\"ok\":true}",
                          "{\"op\":\"clearcache\",\"ok\":\"yes\"}", "{\"op\":\"clearcache\",\"ok\":tr"})
    EXPECT_FALSE(decodeElevatedResult(bad)) << bad;
}

TEST(ValidateSweepTarget, WantsAnAbsoluteFolderHoldingWowExe) {
  ScratchDir s;
  writeText(s / "Client" / "Wow.exe", "MZ");
  writeText(s / "Empty" / "readme.txt", "");
  writeText(s / "file.txt", "");
  // A folder with the executable's name: its mere existence must not make "Odd" count as a client.
  fs::create_directories(s / "Odd" / "Wow.exe");
  // The blanks around the path must be ignored, as a hand-edited setting may carry them.
  EXPECT_TRUE(validateSweepTarget(" " + (s / "Client").string() + " "));
  const struct {
    std::string folder;
    std::string error;
  } cases[] = {
      {"  ", "no install folder is configured — there is nothing to clear"},
      {"Games/WoW", "the configured install folder \"Games/WoW\" is not an absolute path"},
      {(s / "missing").string(),
       "the configured install folder " + (s / "missing").string() + " cannot be read: No such file or directory"},
      {(s / "file.txt").string(),
       "the configured install folder " + (s / "file.txt").string() + " is a file, not a folder"},
      {(s / "Empty").string(), (s / "Empty").string() +
                                   " does not hold a WoW client (no Wow.exe), so the launcher will "
                                   "not clear a cache inside it"},
      {(s / "Odd").string(), (s / "Odd").string() +
                                 " does not hold a WoW client (no Wow.exe), so the launcher will not "
                                 "clear a cache inside it"},
  };
  for (const auto& c : cases) {
    auto st = validateSweepTarget(c.folder);
    // Asserted, because reading error() below needs a failed status.
    ASSERT_FALSE(st) << c.folder;
    EXPECT_EQ(st.error().text(), c.error);
  }
}

TEST(SpawnElevated, RefusesUnknownOperationsBeforeAnyPrompt) {
  // The operation's name is what gets refused here. The start is Failed, not Unsupported, so the
  // name is judged before the question of whether a prompt exists.
  auto unknown = spawnElevated("/bin/true", "format-disk");
  EXPECT_EQ(unknown.start, Start::Failed);
  EXPECT_EQ(unknown.error.text(), "refusing to elevate for an unknown operation \"format-disk\"");
}

TEST(ElevateAndRun, ReadsAndRemovesTheChildsResult) {
  ScratchDir s;
  // It claims success, so if it survived it could be taken for the report of the run that follows.
  writeText(s / "elevated-result.json", R"({"op":"clearcache","ok":true})");  // a stale one
  std::string argumentSeen;
  // Plays the elevated helper in this process. The check for the stale file has to sit inside it,
  // since the child then writes a file of the same name.
  auto child = [&](const fs::path& exe, std::string_view op) {
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_FALSE(fs::exists(s / "elevated-result.json")) << "the stale result was not cleared";
    argumentSeen = op;
    writeText(s / "elevated-result.json",
              dumpJSON(json(ElevatedResult{"clearcache", true, "", CacheSweep{3, 30, 1, 0, 0}})));
    return ElevatedSpawn::ran(0);
  };
  ElevationOutcome o = elevateAndRun("clearcache", s.path(), child);
  EXPECT_EQ(argumentSeen, "clearcache");
  EXPECT_TRUE(o.ok);
  // The sweep {3, 30, 1, 0, 0} supplies both numbers: 3 files cleared and 1 still in use.
  EXPECT_EQ(o.message,
            "Cleared 3 cached file(s) with administrator rights. 1 file(s) are still in use — close "
            "the game and try again.");
  EXPECT_FALSE(fs::exists(s / "elevated-result.json"));
}

TEST(ElevateAndRun, AMissingBrokenOrForeignResultCountsAsNone) {
  ScratchDir s;
  // The first entry makes the child write nothing, the second is not JSON, and the third is well
  // formed and ok but names another operation. Despite exit code 0, all three must read as no
  // report.
  for (const char* left : {"", "{not json", R"({"op":"other","ok":true})"}) {
    auto child = [&](const fs::path&, std::string_view) {
      if (*left) writeText(s / "elevated-result.json", left);
      return ElevatedSpawn::ran(0);
    };
    ElevationOutcome o = elevateAndRun("clearcache", s.path(), child);
    EXPECT_FALSE(o.ok) << left;
    EXPECT_EQ(o.error, "the elevated helper exited without reporting what it did") << left;
    // A record that could not be used is removed as well, so it cannot linger into the next run.
    EXPECT_FALSE(fs::exists(s / "elevated-result.json"));
  }
}

TEST(ElevateAndRun, ADismissedPromptChangesNothing) {
  ScratchDir s;
  // With the prompt dismissed no child replaces this file, so its claim of success must be gone by
  // the end and must not affect the outcome.
  writeText(s / "elevated-result.json", R"({"op":"clearcache","ok":true})");
  auto declined = [](const fs::path&, std::string_view) {
    return ElevatedSpawn::notRun(Start::Dismissed, Error("the administrator prompt was dismissed"));
  };
  ElevationOutcome o = elevateAndRun("clearcache", s.path(), declined);
  EXPECT_FALSE(o.attempted);
  EXPECT_TRUE(o.cancelled);
  EXPECT_FALSE(fs::exists(s / "elevated-result.json"));
}

TEST(ElevateAndRun, UnknownOperationsStartNothing) {
  ScratchDir s;
  // Shows that the spawner is not even called: the operation is checked before anything is
  // started.
  bool started = false;
  ElevationOutcome o = elevateAndRun("rm", s.path(), [&](const fs::path&, std::string_view) {
    started = true;
    return ElevatedSpawn::ran(0);
  });
  EXPECT_FALSE(started);
  EXPECT_EQ(o.error, "unknown operation");
  EXPECT_EQ(o.message, "The launcher will not run that with administrator rights.");
}

}  // namespace
}  // namespace korval
