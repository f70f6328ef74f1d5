/*
 * Runs the bundle reader, the picker of the latest report and the summary line against small
 * client folders built in a scratch directory. The tests pin which files count, how they are
 * ordered, where long bodies are cut and what is replaced in them. CrashFacts carries the folder
 * to read together with the user, machine and password strings to scrub, so one value steers both
 * reading and redaction.
 */
#include "crash/crashbundle.h"

#include <gtest/gtest.h>

#include "crash/crash_support.h"
#include "support/links.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::plantSymlink;
using testkit::ScratchDir;
using testkit::writeClientFile;

CrashFacts factsFor(const fs::path& dir) { return CrashFacts{dir.string(), "", "", ""}; }

std::vector<std::string> namesOf(const std::vector<CrashFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

TEST(CrashBundle, KnownLogsAreReadAndSortedByName) {
  ScratchDir s;
  writeClientFile(s.path(), "Logs/gx.log", "");
  writeClientFile(s.path(), "Logs/Fatal.txt", std::string(100, 'f'));
  writeClientFile(s.path(), "Logs/Unknown.txt", "not a known log");
  // Matching by name alone would list this folder; the two names expected below show that it is
  // skipped.
  fs::create_directories(s / "Logs" / "cpu.log");  // a folder with a known name

  auto files = readCrashBundle(factsFor(s.path()));
  ASSERT_TRUE(files) << files.error().text();
  ASSERT_EQ(namesOf(*files), (std::vector<std::string>{"Fatal.txt", "gx.log"}));
  EXPECT_EQ((*files)[0], (CrashFile{"Fatal.txt", "the fault itself — address, exception code, module",
                                    100, false, false, std::string(100, 'f')}));
  // An empty known log is still reported, with size 0 and the empty flag set, because its
  // emptiness is itself a clue.
  EXPECT_EQ((*files)[1], (CrashFile{"gx.log", "graphics and device init; empty vs populated separated two runs",
                                    0, true, false, ""}));
  EXPECT_EQ(crashSummary(*files), "2 files of crash data — Fatal.txt (100 B) — empty: gx.log");
}

// Size keeps the length on disk while body holds the kept part: LUA.txt reports 70,000 bytes but
// carries the first 65,536. Files from Errors have their own limit, kCrashReportBodyLimit, which
// 600,000 bytes exceeds.
TEST(CrashBundle, LongFilesAreCutAndMarked) {
  ScratchDir s;
  writeClientFile(s.path(), "Logs/LUA.txt", std::string(70'000, 'x'));
  writeClientFile(s.path(), "Errors/Crash-1.txt", std::string(600'000, 'c'));
  auto files = readCrashBundle(factsFor(s.path()));
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "Crash-1.txt");
  EXPECT_EQ((*files)[0].body.size(), kCrashReportBodyLimit);
  EXPECT_TRUE((*files)[0].truncated);
  EXPECT_EQ((*files)[1].name, "LUA.txt");
  EXPECT_EQ((*files)[1].size, 70'000);
  EXPECT_EQ((*files)[1].body, std::string(65'536, 'x'));
  EXPECT_TRUE((*files)[1].truncated);
}

TEST(CrashBundle, ASecretAtTheCutIsScrubbedBeforeTheCut) {
  ScratchDir s;
  // The password straddles the 65,536-byte mark: cutting first would leave its start.
  std::string text = std::string(65'530, '.') + "hunter22" + std::string(100, '.');
  writeClientFile(s.path(), "Logs/LUA.txt", text);
  auto files = readCrashBundle(CrashFacts{s.path().string(), "", "", "hunter22"});
  ASSERT_TRUE(files);
  // After the 65,530 dots six bytes remain before the limit, and they take the first six
  // characters of "<redacted>".
  EXPECT_EQ((*files)[0].body, std::string(65'530, '.') + "<redac");
}

TEST(CrashBundle, BodiesAreRedacted) {
  ScratchDir s;
  CrashFacts facts{s.path().string(), "tester", "BOX", "hunter22"};
  // Covers several replacements at once. The quoted value after korvalPassword goes although it is
  // not the configured password, and HUNTER22 goes although its case differs from the one in
  // facts.
  writeClientFile(s.path(), "Logs/connection.log",
                  "path " + s.path().string() + "\\Data\nSET korvalPassword \"x\"\nBOX/tester HUNTER22\n");
  auto files = readCrashBundle(facts);
  ASSERT_TRUE(files);
  EXPECT_EQ((*files)[0].body,
            "path <install>\\Data\nSET korvalPassword \"<redacted>\"\n<machine>/<user> <redacted>\n");
}

TEST(CrashBundle, FailsWithoutALogsFolderOrClientFolder) {
  ScratchDir s;
  auto files = readCrashBundle(factsFor(s.path()));
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text(),
            "no Logs folder in " + s.path().string() + " — the client has not written one");
  // Puts a plain file where the folder belongs; its mere existence must not be enough.
  writeClientFile(s.path(), "Logs", "a file, not a folder");
  EXPECT_FALSE(readCrashBundle(factsFor(s.path())));
  // No folder must not mean the working directory.
  EXPECT_EQ(readCrashBundle(factsFor(" ")).error().text(), "no install folder is configured");
}

TEST(CrashBundle, LinksAreNotFollowed) {
  ScratchDir s;
  writeClientFile(s.path(), "outside.txt", "private");
  fs::create_directories(s / "Client" / "Logs");
  fs::create_directories(s / "Client" / "Errors");
  if (!plantSymlink(s / "outside.txt", s / "Client" / "Logs" / "Fatal.txt") ||
      !plantSymlink(s / "outside.txt", s / "Client" / "Errors" / "Crash.txt"))
    GTEST_SKIP() << "this system lets no symbolic link be made or seen here";
  auto files = readCrashBundle(factsFor(s / "Client"));
  // Skipped links are no error: the read succeeds and the list is simply empty, as both folders do
  // exist.
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

TEST(LatestCrashReport, TakesTheNewestCandidateAndTheFirstNameOfEqualTimes) {
  ScratchDir s;
  writeClientFile(s.path(), "Errors/B-Crash.txt", "b", 100);
  // Shares time 100 with B-Crash.txt and wins by name. It also shows that "Error" qualifies as
  // well as "Crash", and that the extension may be in capitals.
  writeClientFile(s.path(), "Errors/A-Error.TXT", "a", 100);
  writeClientFile(s.path(), "Errors/Old-Crash.txt", "old", 50);
  // At time 200 this file and the next would beat the expected winner if the name or extension
  // rule let them through.
  writeClientFile(s.path(), "Errors/Newest-crash.txt", "no capital C", 200);  // not a candidate
  writeClientFile(s.path(), "Errors/Newest-Crash.dmp", "not text", 200);      // not a candidate
  auto report = latestCrashReport(factsFor(s.path()));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->name, "A-Error.TXT");
  EXPECT_EQ(report->why, "the most recent crash report the client wrote");
  EXPECT_EQ(report->body, "a");

  // An empty report still wins when it is the newest, so the age decides and not the content.
  writeClientFile(s.path(), "Errors/Later-Crash.txt", "", 300);
  report = latestCrashReport(factsFor(s.path()));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->name, "Later-Crash.txt");
  EXPECT_TRUE(report->empty);

  ScratchDir none;
  EXPECT_FALSE(latestCrashReport(factsFor(none.path())));
}

TEST(CrashSummary, ListsFilledAndEmptyFiles) {
  auto file = [](const char* name, int64_t size) {
    return CrashFile{name, "", size, size == 0, false, ""};
  };
  EXPECT_EQ(crashSummary({}), "no crash files found");
  // Sizes are scaled by 1024: 1536 / 1024 gives 1.5 KB.
  EXPECT_EQ(crashSummary({file("a.txt", 1536)}), "1 file of crash data — a.txt (1.5 KB)");
  EXPECT_EQ(crashSummary({file("a.log", 0), file("b.log", 0)}),
            "2 files of crash data — empty: a.log, b.log");
  // Filled files are listed first and empty ones gathered at the end, so b moves behind c although
  // it was passed earlier.
  EXPECT_EQ(crashSummary({file("a", 5), file("b", 0), file("c", 7)}),
            "3 files of crash data — a (5 B), c (7 B) — empty: b");
}

TEST(CrashFile, JsonLeavesOutTruncatedWhenFalse) {
  json j = CrashFile{"a.txt", "why", 3, false, false, "abc"};
  // Comparing the dumped text also pins that the key is absent, not merely false.
  EXPECT_EQ(j.dump(), R"({"body":"abc","empty":false,"name":"a.txt","size":3,"why":"why"})");
  j = CrashFile{"a.txt", "why", 3, false, true, "abc"};
  EXPECT_EQ(j["truncated"], true);
}

}  // namespace
}  // namespace korval
