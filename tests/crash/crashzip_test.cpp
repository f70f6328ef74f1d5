/*
 * Pins how a client's crash output becomes one zip: which names are taken or renamed, which
 * reports count as newest, how clashing names are kept apart, and when a bundle is refused. The
 * name rules and the size limit are checked as plain functions. The other tests lay out a scratch
 * install folder with Logs and Errors, call buildCrashZip and mostly read the archive back.
 * Refusals are compared by their message text, so a reworded message breaks these tests.
 */
#include "crash/crashzip.h"

#include <gtest/gtest.h>

#include <set>

#include "crash/crash_support.h"
#include "support/links.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::plantSymlink;
using testkit::ScratchDir;
using testkit::unzip;
using testkit::writeClientFile;
using testkit::ZipMember;

TEST(CrashMemberName, FollowsTheFirstRuleThatApplies) {
  // Worked row: "2024-01-02 10:11:12 Crash.txt" loses its " Crash.txt" tail, the colons become
  // dots, the space becomes a dash, and "Crash-" goes in front. In "a b\c/d Error.TXT" the space
  // and both separators each become a dash, and the extension comes out in lower case.
  const struct {
    const char* name;
    // nullopt means the file is left out of the bundle; a value is the name it gets inside the
    // zip.
    std::optional<std::string> member;
  } cases[] = {
      {"Fatal.txt", "Fatal.txt"},
      {"SESound.log", "SESound.log"},
      {"fatal.txt", std::nullopt},  // known names match exactly
      {"Config.wtf", std::nullopt},
      {"wow-trace.wtf", "wow-trace.wtf"},
      {"WoWError-01.LOG", "WoWError-01.LOG"},
      {"Crash.dmp", std::nullopt},
      // The prefix rule decides alone: no later rule renames a prefixed non-text file.
      {"Crash 2024 Crash.dmp", std::nullopt},
      {"2024-01-02 10:11:12 Crash.txt", "Crash-2024-01-02-10.11.12.txt"},
      {"a b\\c/d Error.TXT", "Crash-a-b-c-d.txt"},
      {"report ErrorLog.txt", "Crash-report.txt"},
      {" Crash.txt", std::nullopt},        // the space is the first character
      {"x Cras.txt", std::nullopt},        // tail shorter than 5 bytes after the prefix check
      {"x Crash.log", std::nullopt},       // only .txt reports are renamed
      {"x Crash.txt/y", std::nullopt},     // a separator after the dot: no extension
      {"wow-..\\..\\evil.txt", std::nullopt},  // would unpack outside the folder
      {"wow-a\nb.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(crashMemberName(c.name), c.member) << c.name;
}

TEST(IsCrashTextFile, LooksAtTheLastExtensionOnly) {
  EXPECT_TRUE(isCrashTextFile("a.LOG"));
  EXPECT_TRUE(isCrashTextFile("a.b.txt"));
  EXPECT_TRUE(isCrashTextFile("x.Wtf"));
  EXPECT_FALSE(isCrashTextFile("a.txt.bak"));
  // A backslash ends a path part just as a slash does, so the dot before it starts no extension.
  EXPECT_FALSE(isCrashTextFile("a.txt\\b"));
  EXPECT_FALSE(isCrashTextFile("txt"));
}

TEST(NewestCrashReports, GivesTheMostRecentTakenFilesNewestFirst) {
  ScratchDir s;
  // The last argument sets the file time, 10 to 50 here, so a higher number is a newer report.
  for (int i = 1; i <= 5; ++i)
    writeClientFile(s.path(), "Errors/Crash-" + std::to_string(i) + ".txt", "r", i * 10);
  // Newer than the five reports but not a name that is taken. If the list were cut to three before
  // names were filtered, this file would use up a place.
  writeClientFile(s.path(), "Errors/Newest.bin", "not taken", 100);
  // A folder with an acceptable name must not count as a report either.
  fs::create_directories(s / "Errors" / "Crash-dir.txt");
  EXPECT_EQ(newestCrashReports(s / "Errors", 3),
            (std::vector<std::string>{"Crash-5.txt", "Crash-4.txt", "Crash-3.txt"}));
  // A client that never crashed may have no Errors folder, so a missing one gives an empty list
  // and not a failure.
  EXPECT_TRUE(newestCrashReports(s / "missing", 3).empty());
}

TEST(CrashZip, PacksTakenLogsAndTheNewestReportsScrubbed) {
  ScratchDir s;
  writeClientFile(s.path(), "Logs/Fatal.txt", "fault at " + s.path().string());
  writeClientFile(s.path(), "Logs/Config.wtf", "SET realmList \"x\"");
  writeClientFile(s.path(), "Logs/wow-trace.wtf", "SET accountPassword \"hunter22\"\n");
  writeClientFile(s.path(), "Logs/Crash.dmp", "binary");
  // Four reports with times 1 to 4. The bundle takes the three newest, so WoWError-1.txt drops
  // out.
  for (int i = 1; i <= 4; ++i)
    writeClientFile(s.path(), "Errors/WoWError-" + std::to_string(i) + ".txt", "e", i);

  auto archive = buildCrashZip(s.path(), "hunter22");
  ASSERT_TRUE(archive) << archive.error().text();
  // The order is checked too: files from Logs first, then the reports from newest to oldest.
  std::vector<std::string> expected{"Fatal.txt", "wow-trace.wtf", "WoWError-4.txt",
                                    "WoWError-3.txt", "WoWError-2.txt"};
  EXPECT_EQ(archive->members, expected);
  auto members = unzip(archive->bytes);
  // Must stop the test when the count is wrong, because the next checks index into the vector.
  ASSERT_EQ(members.size(), 5u);
  // Only credentials are scrubbed: the install path stays for the realm's developers.
  EXPECT_EQ(members[0], (ZipMember{"Fatal.txt", "fault at " + s.path().string(), true}));
  // Only the value changes; the setting name, the quotes and the line break survive.
  EXPECT_EQ(members[1], (ZipMember{"wow-trace.wtf", "SET accountPassword \"<redacted>\"\n", true}));
}

TEST(CrashZip, TheSameNameFromBothFoldersStaysTwoMembers) {
  ScratchDir s;
  writeClientFile(s.path(), "Logs/Crash-a.txt", "from Logs");
  writeClientFile(s.path(), "Errors/Crash-a.txt", "from Errors");
  // The rename turns this into Crash-x.txt, which Logs already holds, so the clash appears only
  // after renaming.
  writeClientFile(s.path(), "Errors/x Crash.txt", "renamed onto Crash-x.txt");
  writeClientFile(s.path(), "Logs/Crash-x.txt", "already there");
  auto archive = buildCrashZip(s.path(), "");
  ASSERT_TRUE(archive) << archive.error().text();
  auto members = unzip(archive->bytes);
  ASSERT_EQ(members.size(), 4u);
  // Logs is packed first, so its files keep their plain names and the ones from Errors get the
  // number.
  EXPECT_EQ(members[0], (ZipMember{"Crash-a.txt", "from Logs", true}));
  EXPECT_EQ(members[1], (ZipMember{"Crash-x.txt", "already there", true}));
  // The set drops duplicates, so four entries left from four members proves that each name is
  // distinct.
  std::set<std::string> names;
  for (const auto& m : members) names.insert(m.name);
  EXPECT_EQ(names.size(), 4u);
  // The number goes before the extension, so the member still ends in .txt. Which of the two comes
  // first is left open.
  EXPECT_TRUE(names.contains("Crash-a-2.txt") && names.contains("Crash-x-2.txt"));
}

TEST(CrashZip, RefusesMoreThanSixtyFourMembers) {
  ScratchDir s;
  for (int i = 0; i < 64; ++i) writeClientFile(s.path(), "Logs/wow-" + std::to_string(i) + ".log", "x");
  // Exactly 64 members still pass; the limit is inclusive.
  ASSERT_TRUE(buildCrashZip(s.path(), ""));
  // The 65th member comes from the other folder, which shows that the limit counts Logs and Errors
  // together.
  writeClientFile(s.path(), "Errors/Crash.txt", "one more");
  auto archive = buildCrashZip(s.path(), "");
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().text(), "too many crash files to send — save the report to a file instead");
}

TEST(CrashZip, NothingToSend) {
  ScratchDir s;
  writeClientFile(s.path(), "Logs/Config.wtf", "not taken");
  // The name is one that is taken, but it is a folder, so there is still nothing to pack.
  fs::create_directories(s / "Logs" / "Fatal.txt");
  auto archive = buildCrashZip(s.path(), "");
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().text(), "the client has not written any crash files to send");
  // An empty install path has its own message, so it is not mistaken for a client without crashes.
  EXPECT_EQ(buildCrashZip("", "").error().text(), "no install folder is configured");
}

TEST(CrashZip, LinksAreNotFollowed) {
  ScratchDir s;
  // Lies outside the Client folder that is packed, so it could get in only through one of the
  // links below.
  writeClientFile(s.path(), "private.txt", "ssh key");
  writeClientFile(s / "Client", "Logs/Fatal.txt", "fault");
  fs::create_directories(s / "Client" / "Errors");
  // Some systems refuse to create links; the test is then skipped, since it could prove nothing.
  if (!plantSymlink(s / "private.txt", s / "Client" / "Logs" / "LUA.txt") ||
      !plantSymlink(s / "private.txt", s / "Client" / "Errors" / "Crash.txt"))
    GTEST_SKIP() << "this system lets no symbolic link be made or seen here";
  auto archive = buildCrashZip(s / "Client", "");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->members, std::vector<std::string>{"Fatal.txt"});
}

TEST(CrashZip, SizeLimitIsTwoMebibytesInclusive) {
  // 2 * 1024 * 1024 = 2,097,152 bytes still pass, and one byte more is refused.
  EXPECT_TRUE(checkCrashArchiveSize(2'097'152));
  auto over = checkCrashArchiveSize(2'097'153);
  ASSERT_FALSE(over);
  // One byte over still rounds to 2.0 MB, so both figures in the message look the same.
  EXPECT_EQ(over.error().text(),
            "the crash bundle is 2.0 MB, over the 2.0 MB the realm accepts — save it to a file and "
            "send it by hand instead");
}

TEST(CrashZip, AnIncompressibleBundleOverTheLimitIsRefused) {
  ScratchDir s;
  std::string noise;
  uint32_t x = 12345;
  // 2,200,000 bytes of noise barely compress, so the zip stays near 2,200,000 / 1,048,576 = 2.1
  // MB. The fixed start value gives the same bytes on each run, and the unsigned multiplication
  // wraps by definition.
  for (int i = 0; i < 2'200'000; ++i) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short cycles, which
    // would let the data compress.
    noise += char(x >> 24);
  }
  writeClientFile(s.path(), "Logs/Fatal.txt", noise);
  auto archive = buildCrashZip(s.path(), "");
  ASSERT_FALSE(archive);
  EXPECT_TRUE(archive.error().text().starts_with("the crash bundle is 2.1 MB, over the 2.0 MB"))
      << archive.error().text();
}

}  // namespace
}  // namespace korval
