// Starting the game on Linux: Wow.exe through wine, found in PATH.
#include "client/launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "client/client_support.h"

using namespace korval;
using namespace korval::testkit;

namespace {

// Puts a fake `wine` first in PATH for one test. It records its working folder, arguments and
// the DXVK variables it was given, waits while $FAKE_WINE_HOLD exists (when set), then exits
// with $FAKE_WINE_EXIT.
class FakeWine {
 public:
  // The exit code and record path travel as environment variables, which the script inherits
  // through launch, so its text can stay the same for all tests.
  explicit FakeWine(int exitCode = 0) {
    fs::path bin = scratch_.path() / "bin";
    record_ = scratch_.path() / "record.txt";
    // The record is written under a .tmp name and then renamed, so a reader finds either no record
    // or a whole one. The form ${NAME-unset} prints "unset" for an undefined variable but an empty
    // text for an empty one, which keeps the two apart.
    writeText(bin / "wine",
              "#!/bin/sh\n"
              "{ echo \"cwd=$(pwd)\"; for a in \"$@\"; do echo \"arg=$a\"; done;\n"
              "  echo \"DXVK_LOG_LEVEL=${DXVK_LOG_LEVEL-unset}\"; echo \"DXVK_LOG_PATH=${DXVK_LOG_PATH-unset}\"; } > \"$FAKE_WINE_RECORD.tmp\"\n"
              "mv \"$FAKE_WINE_RECORD.tmp\" \"$FAKE_WINE_RECORD\"\n"
              "while [ -n \"$FAKE_WINE_HOLD\" ] && [ -e \"$FAKE_WINE_HOLD\" ]; do sleep 0.05; done\n"
              "exit ${FAKE_WINE_EXIT:-0}\n");
    fs::permissions(bin / "wine", fs::perms::owner_all);
    oldPath_ = std::getenv("PATH");
    // The fake's folder goes in front and the old PATH stays behind it, because the script still
    // needs mv and sleep from there.
    setenv("PATH", (bin.string() + ":" + *oldPath_).c_str(), 1);
    setenv("FAKE_WINE_RECORD", record_.c_str(), 1);
    setenv("FAKE_WINE_EXIT", std::to_string(exitCode).c_str(), 1);
  }
  // This body runs before the members are destroyed, so PATH stops naming the scratch folder
  // before that folder goes away.
  ~FakeWine() { setenv("PATH", oldPath_->c_str(), 1); }

  // What the fake recorded, once it has run ("" when it never ran).
  std::string record() const { return readText(record_); }

 private:
  ScratchDir scratch_;
  fs::path record_;
  // A copy of the text, since the pointer from getenv may no longer be valid once setenv has
  // changed PATH.
  std::optional<std::string> oldPath_;
};

}  // namespace

TEST(Launch, WritesClientFilesStartsWowExeThroughWineAndLogsTheExit) {
  FakeWine wine;
  ClientFixture c({"enUS", "deDE"});
  savePasswordWithPatch(c, "s3cret");
  // Placed before launch so that since() starts with the first line launch writes; the indexes
  // below depend on that.
  LogMarker log;
  auto st = launch(*c.cfg);
  ASSERT_TRUE(st) << st.error().text();
  // launch returns while the game may still run. The script renames its record before it exits, so
  // once the exit is logged the record is complete.
  ASSERT_TRUE(log.waitFor("the game exited normally"));

  fs::path exe = c.dir / "Wow.exe";
  EXPECT_EQ(wine.record(), "cwd=" + c.dir.string() + "\narg=" + exe.string() +
                               "\nDXVK_LOG_LEVEL=unset\nDXVK_LOG_PATH=unset\n");
  auto lines = log.since();
  ASSERT_GE(lines.size(), 5u);
  // The order of the lines is the order of the work: realm lists, then credentials, then the
  // start. The game must find its files already written.
  EXPECT_EQ(lines[0], "realmlist set to \"logon.test\" in enUS");
  EXPECT_EQ(lines[1], "realmlist set to \"logon.test\" in deDE");
  EXPECT_EQ(lines[2], "auto-login credentials written for Player");
  EXPECT_TRUE(lines[3].starts_with("launched " + exe.string() + " (pid ")) << lines[3];
  EXPECT_EQ(lines[4], "the game exited normally");

  EXPECT_TRUE(fs::exists(c.dir / "WTF" / "Config.wtf"));
  for (const char* locale : {"enUS", "deDE"}) {
    EXPECT_EQ(readText(autoLoginFile(c, locale)),
              "-- Written by the Korval launcher. Safe to delete.\n"
              "-- Only has an effect if the realm's auto-login patch MPQ is installed.\n"
              "KORVAL_AUTOLOGIN = {\n"
              "\taccount  = \"Player\",\n"
              "\tpassword = \"s3cret\",\n"
              "}\n");
    // The password stands in this file as plain text, so only the owner may read or write it.
    EXPECT_EQ(modeOf(autoLoginFile(c, locale)), 0600u);
  }
}

TEST(Launch, AbnormalExitLogsTheStatusAndTheCrashSummary) {
  FakeWine wine(1);
  ClientFixture c;
  LogMarker log;
  ASSERT_TRUE(launch(*c.cfg, [] { return std::optional<std::string>("Wow.exe crashed: ACCESS_VIOLATION"); }));
  // Waits for the last of the three lines. Waiting for the exit line could read the log before the
  // summary has been added.
  ASSERT_TRUE(log.waitFor("open the Log panel"));
  auto lines = log.since();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{
                "the game exited abnormally: exit status 1",
                "  Wow.exe crashed: ACCESS_VIOLATION",
                "  open the Log panel and use Save crash report to send these on"}));

  // Without a readable crash bundle only the exit is logged.
  LogMarker second;
  // Needs its own marker, because the first one already covers an exit line with the same text and
  // would not wait for this launch.
  ASSERT_TRUE(launch(*c.cfg, [] { return std::optional<std::string>(); }));
  ASSERT_TRUE(second.waitFor("the game exited abnormally: exit status 1"));
  EXPECT_EQ(second.since().back(), "the game exited abnormally: exit status 1");
}

TEST(Launch, ReplacementRendererGetsDXVKLogging) {
  FakeWine wine;
  ClientFixture c;
  // A d3d9.dll beside Wow.exe is what turns the logging variables on; the first test has none and
  // sees both unset.
  writeText(c.dir / "d3d9.dll", "MZ");
  LogMarker log;
  ASSERT_TRUE(launch(*c.cfg));
  ASSERT_TRUE(log.waitFor("the game exited"));
  EXPECT_NE(wine.record().find("\nDXVK_LOG_LEVEL=info\nDXVK_LOG_PATH=" + (c.dir / "Logs").string() + "\n"),
            std::string::npos)
      << wine.record();
  EXPECT_TRUE(fs::is_directory(c.dir / "Logs"));
}

TEST(Launch, TheGameCountsAsRunningUntilItExits) {
  FakeWine wine;
  ScratchDir hold;
  writeText(hold.path() / "hold", "");
  // The hold file and its variable must be in place before launch, because the child gets a copy
  // of the environment at its start. Otherwise it could exit before running() is asked.
  setenv("FAKE_WINE_HOLD", (hold.path() / "hold").c_str(), 1);
  ClientFixture c;
  LaunchedGames games;
  LogMarker log;
  ASSERT_TRUE(launch(*c.cfg, {}, games));
  EXPECT_TRUE(games.running());
  fs::remove(hold.path() / "hold");
  unsetenv("FAKE_WINE_HOLD");
  ASSERT_TRUE(log.waitFor("the game exited normally"));
  // Asked right after the log line, so the exit has to be counted before it is logged.
  EXPECT_FALSE(games.running());

  // A launch that fails never counts.
  ClientFixture notInstalled({"enUS"}, false);
  ASSERT_FALSE(launch(*notInstalled.cfg, {}, games));
  EXPECT_FALSE(games.running());
}

// A game that ends badly at once is kept for the page until the next start; a normal end is
// nothing to report.
TEST(Launch, AGameThatFailsAtOnceIsKeptUntilTheNextStart) {
  ClientFixture c;
  LaunchedGames games;
  {
    // The inner block ends this fake, and with it its PATH entry, before the second fake saves
    // PATH for itself.
    FakeWine wine(3);
    LogMarker log;
    ASSERT_TRUE(launch(*c.cfg, {}, games));
    ASSERT_TRUE(log.waitFor("the game exited abnormally: exit status 3"));
  }
  auto early = games.earlyExit();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->launch, 1);
  EXPECT_EQ(early->how, "exit status 3");
  EXPECT_EQ(early->code, 3);
  EXPECT_LT(early->ran, kEarlyExitWindow);

  FakeWine wine(0);
  LogMarker log;
  ASSERT_TRUE(launch(*c.cfg, {}, games));
  // Asked before the second game's end is awaited: it is the start that clears the report, not the
  // normal exit.
  EXPECT_FALSE(games.earlyExit()) << "a new start ends the report";
  ASSERT_TRUE(log.waitFor("the game exited normally"));
  EXPECT_FALSE(games.earlyExit());

  // A game that ran past the window ended in play, not at its start.
  LaunchedGames later;
  int64_t n = later.started();
  // Reported by hand, so no real game has to run that long. The time is exactly kEarlyExitWindow,
  // which already counts as past the window; an early exit must be shorter.
  later.exited(n, 1, "exit status 1", kEarlyExitWindow);
  EXPECT_FALSE(later.earlyExit());
  EXPECT_FALSE(later.running());
}

TEST(Launch, NothingStartsWhenTheClientFilesCannotBeWritten) {
  FakeWine wine;
  ClientFixture notInstalled({"enUS"}, false);
  auto st = launch(*notInstalled.cfg);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Wow.exe not found in " + notInstalled.dir.string());

  ClientFixture noRealm;
  noRealm.set([](ConfigData& d) { d.realmlist = ""; });
  st = launch(*noRealm.cfg);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no realmlist configured");
  // The fake wine was in PATH throughout, so an empty record shows that neither refused launch got
  // as far as starting it.
  EXPECT_EQ(wine.record(), "");
}

TEST(Launch, WithoutWine) {
  ClientFixture c;
  const char* path = std::getenv("PATH");
  std::string old = path ? path : "";
  ScratchDir empty;
  setenv("PATH", empty.path().c_str(), 1);
  auto st = launch(*c.cfg);
  // Restored before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would run with the empty PATH.
  setenv("PATH", old.c_str(), 1);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("could not start Wow.exe: ")) << st.error().text();
}
