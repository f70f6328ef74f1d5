/*
 * Checks the plain-text crash report, first as a string from crashReportText and then as the file
 * writeCrashReport leaves in the state folder. The text test compares the whole layout byte for
 * byte. The file tests cover replacing an earlier report, refusing an empty list and wording the
 * errors, and they show that the write goes through a temporary name beside the final one.
 */
#include "crash/crashsave.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/child_process.h"

#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::modeOf;
using testkit::readText;
using testkit::ScratchDir;
using testkit::writeText;

const std::string kRule(78, '=');

TEST(CrashReport, TextHasTheHeaderEveryFileAndWindowsLineEnds) {
  // The first body mixes LF, CRLF and a lone CR, and each must come out as exactly one CRLF. The
  // second has the truncated flag set, which adds the notice above its body; its 70,000 bytes
  // print as 68.4 KB (70,000 / 1024 = 68.36). The third is empty and gets a sentence in place of a
  // body.
  std::vector<CrashFile> files{
      {"Fatal.txt", "the fault", 12, false, false, "line1\nline2\r\nline3\rend"},
      {"LUA.txt", "script errors", 70'000, false, true, "x"},
      {"gx.log", "graphics", 0, true, false, ""},
  };
  std::string expected =
      "Korval launcher crash report\r\n"
      "launcher 1.2.3\r\n"
      "3 files of crash data — Fatal.txt (12 B), LUA.txt (68.4 KB) — empty: gx.log\r\n"
      "\r\n"
      "Machine name, Windows account and install path have been replaced.\r\n"
      "Everything else is exactly as the game client wrote it.\r\n"
      "\r\n" + kRule + "\r\n"
      "Fatal.txt  (12 B)\r\n"
      "the fault\r\n" + kRule + "\r\n"
      "line1\r\nline2\r\nline3\r\nend\r\n"
      "\r\n" + kRule + "\r\n"
      "LUA.txt  (68.4 KB)\r\n"
      "script errors\r\n"
      "[truncated for length — the full file is in the game folder]\r\n" + kRule + "\r\n"
      "x\r\n"
      "\r\n" + kRule + "\r\n"
      "gx.log  (0 B)\r\n"
      "graphics\r\n" + kRule + "\r\n"
      "(empty — the client created this file and wrote nothing to it)\r\n";
  EXPECT_EQ(crashReportText(files, "1.2.3"), expected);
}

TEST(CrashReport, IsWrittenIntoTheStateFolderReplacingAnEarlierOne) {
  ScratchDir s;
  fs::path state = s / "Korval" / "state";  // created on the way
  std::vector<CrashFile> files{{"Fatal.txt", "why", 1, false, false, "a"}};
  auto path = writeCrashReport(state, files, "1.0");
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, state / "korval-crash-report.txt");
  EXPECT_EQ(modeOf(*path), 0644u);
  // A different body makes the second write tell itself apart from the first, so a stale report
  // would fail the search below.
  files[0].body = "second";
  ASSERT_TRUE(writeCrashReport(state, files, "1.0"));
  EXPECT_NE(readText(*path).find("\r\nsecond\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(state / "korval-crash-report.txt.tmp"));
}

TEST(CrashReport, NothingToSaveWritesNoFile) {
  ScratchDir s;
  auto path = writeCrashReport(s / "state", {}, "1.0");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(), "nothing to save — the client has not written any crash data");
  // The empty list is refused before any folder is created, so a failed save leaves no trace.
  EXPECT_FALSE(fs::exists(s / "state"));
}

TEST(CrashReport, AFolderThatCannotBeMadeIsReported) {
  ScratchDir s;
  // A file named state stops directory creation for state/sub, whoever runs the test, so no
  // permission bits are needed here.
  writeText(s / "state", "a file where the folder should be");
  auto path = writeCrashReport(s / "state" / "sub", {{"a", "", 1, false, false, "a"}}, "1.0");
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().text().starts_with("cannot create the folder for the crash report: "))
      << path.error().text();
}

TEST(CrashReport, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
  ScratchDir s;
  fs::create_directories(s / "state");
  writeText(s / "elsewhere.txt", "keep me");
  // Opening the temporary name and following this link would overwrite elsewhere.txt. Both checks
  // below matter: the target keeps its text, and the finished report is not itself a link.
  fs::create_symlink(s / "elsewhere.txt", s / "state" / "korval-crash-report.txt.tmp");
  ASSERT_TRUE(writeCrashReport(s / "state", {{"a", "", 1, false, false, "a"}}, "1.0"));
  EXPECT_EQ(readText(s / "elsewhere.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(s / "state" / "korval-crash-report.txt"));
}

TEST(CrashReport, ARefusedWriteIsWordedForThePlayer) {
  ScratchDir s;
  fs::path state = s / "state";
  fs::create_directories(state);
  // Root-owned 0755 for a root test (run as nobody below), read-only otherwise.
  fs::permissions(state, ::geteuid() == 0 ? fs::perms(0755) : fs::perms(0555));
  // The child hands its outcome back as text, because an assertion made inside it would not reach
  // this process.
  auto text = testkit::inChild(
      [&] {
        auto path = writeCrashReport(state, {{"a", "", 1, false, false, "a"}}, "1.0");
        return path ? std::string("written") : path.error().text();
      },
      /*unprivileged=*/true);
  if (!text) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_TRUE(text->starts_with("cannot save the crash report: the launcher does not have "
                                "permission to write in " + state.string() + ". "))
      << *text;
}

}  // namespace
}  // namespace korval
