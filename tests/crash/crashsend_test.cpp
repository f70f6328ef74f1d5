/*
 * Follows a crash report from the client folder to its end: uploaded to a receiver, saved to the
 * state folder when the upload fails, or refused when there is nothing to report. CrashSetup
 * supplies the context, and a CrashReceiver plays the realm where an upload is expected or must be
 * ruled out. Results are checked as structs and often as JSON too, since the same values are
 * handed on in that form. The launcher's own log can join the bundle.
 */
#include "crash/crashsend.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "crash/crash_support.h"
#include "support/log_marker.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::CrashReceiver;
using testkit::LogMarker;
using testkit::readText;
using testkit::ScratchDir;
using testkit::unzip;
using testkit::writeClientFile;

constexpr const char* kSendToken = "feedfacefeedfacefeedfacefeedfacefeedfacefeedface";

// Member order matters: client is built from scratch, so scratch must be declared first. The
// folder lives as long as the setup, which must therefore outlast the calls made with ctx.
struct CrashSetup {
  ScratchDir scratch;
  fs::path client = scratch / "Client";
  CrashContext ctx;
  explicit CrashSetup(const std::string& url) {
    ctx.facts = {client.string(), "tester", "BOX", ""};
    // The last field is the flag that puts "[dev]" in front of the note; it is off for these
    // tests.
    ctx.target = {url, kSendToken, false};
    ctx.stateDir = scratch / "Korval";
    ctx.launcherVersion = "1.39.1";
  }
};

TEST(CrashSend, SendsTheArchiveAndLogsWhatWentOut) {
  CrashReceiver receiver(kSendToken);
  CrashSetup s(receiver.url());
  writeClientFile(s.client, "Logs/Fatal.txt", "fault");
  writeClientFile(s.client, "Errors/Crash-1.txt", "report");
  LogMarker log;
  auto out = sendCrashReport(s.ctx, "note");
  ASSERT_TRUE(out.ok) << out.error;
  // The report from Errors follows the log here, although readCrashBundle puts a Crash-1.txt ahead
  // of a file from Logs.
  EXPECT_EQ(out.files, (std::vector<std::string>{"Fatal.txt", "Crash-1.txt"}));
  auto got = receiver.received();
  ASSERT_EQ(got.size(), 1u);
  // The size given is that of the archive as posted, not the sum of the files in it.
  EXPECT_EQ(out.size, int64_t(got[0].body.size()));
  EXPECT_EQ(unzip(got[0].body).size(), 2u);
  EXPECT_TRUE(log.contains("crash report sent to the realm — 2 files, " +
                           humanBytes(out.size)));
  json expected{{"ok", true}, {"files", out.files}, {"size", out.size}};
  EXPECT_EQ(json(out), expected);
  // A successful upload must not leave a saved copy behind as well.
  EXPECT_FALSE(fs::exists(s.ctx.stateDir / "korval-crash-report.txt"));
}

TEST(CrashSend, ARefusedUploadSavesTheReportInstead) {
  // Expecting a different token makes the receiver answer 401, which triggers the fallback to
  // saving.
  CrashReceiver receiver("another token");
  CrashSetup s(receiver.url());
  // The client path is written into the log on purpose, so the saved file can prove that the
  // fallback redacts too.
  writeClientFile(s.client, "Logs/Fatal.txt", "fault in " + s.client.string());
  LogMarker log;
  auto out = sendCrashReport(s.ctx, "");
  EXPECT_FALSE(out.ok);
  fs::path saved = s.ctx.stateDir / "korval-crash-report.txt";
  EXPECT_EQ(out.saved, saved.string());
  const std::string why =
      "the realm refused the crash token — check crash_token in the launcher settings";
  EXPECT_EQ(out.error, "the realm did not take the upload (" + why + "), so the report was saved to " +
                           saved.string() + " — sending that file is just as useful");
  EXPECT_TRUE(log.contains("crash report not sent (" + why + ") — saved instead"));
  EXPECT_NE(readText(saved).find("fault in <install>"), std::string::npos);
  json j = out;
  EXPECT_EQ(j["saved"], saved.string());
}

TEST(CrashSend, WithoutAnythingToSaveTheUploadErrorStands) {
  CrashReceiver receiver(kSendToken);
  receiver.answerWith(503);
  CrashSetup s(receiver.url());
  // The upload can use a report from Errors alone, but the saved text needs the Logs folder. So
  // the 503 is met with nothing to fall back on, and its message is returned without the "saved
  // to" wrapping.
  writeClientFile(s.client, "Errors/Crash-1.txt", "report only, no Logs folder");
  auto out = sendCrashReport(s.ctx, "");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "the realm's crash receiver is not accepting reports right now");
  EXPECT_TRUE(out.saved.empty());
  EXPECT_FALSE(json(out).contains("saved"));
}

TEST(CrashSend, NothingToSendIsNotUploaded) {
  CrashReceiver receiver(kSendToken);
  CrashSetup s(receiver.url());
  // An existing but empty Logs folder gets past the folder check, so the refusal comes from having
  // no files.
  fs::create_directories(s.client / "Logs");
  auto out = sendCrashReport(s.ctx, "");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "the client has not written any crash files to send");
  EXPECT_TRUE(receiver.received().empty());
}

TEST(CrashSave, SavesTheReportAndSaysWhere) {
  CrashSetup s("https://realm.example/crash");
  // A zero-byte log is enough to save a report; compare the next test, where no file exists at
  // all.
  writeClientFile(s.client, "Logs/gx.log", "");
  LogMarker log;
  auto out = saveCrashReport(s.ctx);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.path, (s.ctx.stateDir / "korval-crash-report.txt").string());
  EXPECT_EQ(out.summary, "1 file of crash data — empty: gx.log");
  EXPECT_TRUE(log.contains("crash report saved to " + out.path));
  EXPECT_TRUE(readText(out.path).starts_with("Korval launcher crash report\r\nlauncher 1.39.1\r\n"));
}

TEST(CrashSave, NoCrashDataIsRefused) {
  CrashSetup s("https://realm.example/crash");
  fs::create_directories(s.client / "Logs");
  auto out = saveCrashReport(s.ctx);
  EXPECT_FALSE(out.ok);
  // Comparing the whole object shows that a refusal carries no path or summary key.
  json expected{{"ok", false},
                {"error", "nothing to save — the client has not written any crash data"}};
  EXPECT_EQ(json(out), expected);
}

// A game that died before writing anything: the launcher's own log is the report, redacted
// like the client's files, whether saved or sent.
TEST(CrashReport, TheLaunchersLogGoesAlongEvenWhenTheClientWroteNothing) {
  CrashReceiver receiver(kSendToken);
  CrashSetup s(receiver.url());
  s.ctx.facts.password = "hunter2";
  // The three lines hold the client path, an ordinary message and the password, so two must change
  // and one must survive.
  s.ctx.launcherLog = {"12:00:01  launched " + s.client.string() + "/Wow.exe (pid 42)",
                       "12:00:02  the game exited abnormally: exit status 1",
                       "12:00:03  typed hunter2 by mistake"};

  auto saved = saveCrashReport(s.ctx);
  ASSERT_TRUE(saved.ok) << saved.error;
  // The 3 counts one newline per log line. The lengths are those of the raw lines, so the reported
  // size is taken before redaction changes it.
  EXPECT_EQ(saved.summary, "1 file of crash data — launcher-log.txt (" +
                               humanBytes(int64_t(s.ctx.launcherLog[0].size() + s.ctx.launcherLog[1].size() +
                                                  s.ctx.launcherLog[2].size() + 3)) + ")");
  std::string text = readText(saved.path);
  EXPECT_NE(text.find("launched <install>/Wow.exe (pid 42)"), std::string::npos) << text;
  EXPECT_NE(text.find("the game exited abnormally: exit status 1"), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);

  // Saving first does not consume the log: the same context is sent afterwards, and the archive is
  // checked for the password separately.
  auto sent = sendCrashReport(s.ctx, "");
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_EQ(sent.files, std::vector<std::string>{"launcher-log.txt"});
  auto members = unzip(receiver.received().at(0).body);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].text.find("hunter2"), std::string::npos);
  EXPECT_NE(members[0].text.find("exit status 1"), std::string::npos);
}

TEST(CrashShow, AnswersTheBundleOrTheErrorWithAnEmptyList) {
  CrashSetup s("https://realm.example/crash");
  auto missing = showCrashBundle(s.ctx);
  // The error answer still has files as an empty array, so a reader can loop over it without
  // checking ok first.
  json expected{{"ok", false},
                {"files", json::array()},
                {"error", "no Logs folder in " + s.client.string() + " — the client has not written one"}};
  EXPECT_EQ(json(missing), expected);
  writeClientFile(s.client, "Logs/Fatal.txt", "x");
  auto shown = showCrashBundle(s.ctx);
  ASSERT_TRUE(shown.ok);
  json j = shown;
  EXPECT_EQ(j["summary"], "1 file of crash data — Fatal.txt (1 B)");
  EXPECT_EQ(j["files"][0]["body"], "x");
}

}  // namespace
}  // namespace korval
