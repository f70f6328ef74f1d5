// The account password and the client's credential settings never leave in what is shown,
// saved or sent, wherever the client wrote them.
#include <gtest/gtest.h>

#include "base/text.h"
#include "crash/crash_support.h"
#include "crash/crashsend.h"
#include "crash/crashzip.h"
#include "support/fixtures.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::CrashReceiver;
using testkit::readText;
using testkit::ScratchDir;
using testkit::unzip;
using testkit::writeClientFile;

constexpr const char* kPassword = "Hunter22Zeta";
constexpr const char* kToken = "cafebabecafebabecafebabecafebabecafebabecafebabe";

// Every file either the bundle or the archive reads.
const char* const kPlantedFiles[] = {
    "Logs/Fatal.txt",      "Logs/LargeAlloc.txt", "Logs/gx.log",         "Logs/connection.log",
    "Logs/MissingFiles.txt", "Logs/Error.txt",    "Logs/cpu.log",        "Logs/FrameXML.log",
    "Logs/GlueXML.log",    "Logs/LUA.txt",        "Logs/d3d9.log",       "Logs/dxgi.log",
    "Logs/Warning.txt",    "Logs/Info.txt",       "Logs/Debug.txt",      "Logs/Trace.txt",
    "Logs/LFG.txt",        "Logs/SESound.log",    "Logs/wow-autologin.wtf",
    "Logs/WoWError-1.log", "Errors/Crash-1.txt",  "Errors/WoWError-2.txt",
    "Errors/2024-05-01 10:00:00 Crash.txt"};

std::string plantedText() {
  std::string pw = kPassword;
  return "login with " + pw + " ok\n" +                          // as typed
         "SRP A for " + toUpperAscii(pw) + "\r\n" +             // as the client sends it
         "wrapped: " + pw.substr(0, 5) + "\n" + pw.substr(5) + " end\n" +
         "wrapped: " + toUpperAscii(pw.substr(0, 7)) + "\r\n" + toUpperAscii(pw.substr(7)) + "\n" +
         testkit::fixtureText("crash/secret-settings.log") +
         "SET lastPassword \"" + pw + "\"\n";
}

// Line breaks removed and letter case folded: a split or upper-cased copy shows as well.
void expectClean(const std::string& what, std::string_view text) {
  std::string flat;
  for (char c : text)
    if (c != '\r' && c != '\n') flat += c;
  flat = toLower(flat);
  EXPECT_EQ(flat.find(toLower(kPassword)), std::string::npos) << what;
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(flat.find("s3cr3t-value-" + std::to_string(i)), std::string::npos) << what << " " << i;
  // The scrub removes credentials, not the rest of the log.
  EXPECT_NE(flat.find("logon.example"), std::string::npos) << what;
}

TEST(CrashSecrets, ThePasswordNeverLeavesInAReportOrAnArchive) {
  ASSERT_FALSE(testkit::fixtureText("crash/secret-settings.log").empty());
  CrashReceiver receiver(kToken);
  ScratchDir s;
  fs::path client = s / "Client";
  for (const char* rel : kPlantedFiles) writeClientFile(client, rel, plantedText());
  CrashContext ctx{{client.string(), "tester", "BOX", kPassword},
                   {receiver.url(), kToken, false},
                   s / "Korval",
                   "1.0"};

  auto shown = showCrashBundle(ctx);
  ASSERT_TRUE(shown.ok) << shown.error;
  ASSERT_EQ(shown.files.size(), 13u);  // 12 known logs and the newest crash report
  for (const auto& f : shown.files) expectClean("shown " + f.name, f.body);

  auto saved = saveCrashReport(ctx);
  ASSERT_TRUE(saved.ok) << saved.error;
  expectClean("saved report", readText(saved.path));

  // Every planted file but d3d9.log and dxgi.log, which are shown but not sent.
  const size_t sent = std::size(kPlantedFiles) - 2;
  auto archive = buildCrashZip(client, kPassword);
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(archive->members.size(), sent);
  for (const auto& m : unzip(archive->bytes)) expectClean("member " + m.name, m.text);

  auto upload = sendCrashReport(ctx, "");
  ASSERT_TRUE(upload.ok) << upload.error;
  auto got = receiver.received();
  ASSERT_EQ(got.size(), 1u);
  auto members = unzip(got[0].body);
  EXPECT_EQ(members.size(), sent);
  for (const auto& m : members) expectClean("received " + m.name, m.text);

  // The report saved when the realm refuses the upload.
  fs::remove(saved.path);
  receiver.answerWith(503);
  auto fallback = sendCrashReport(ctx, "");
  ASSERT_FALSE(fallback.saved.empty()) << fallback.error;
  expectClean("fallback report", readText(fallback.saved));
}

}  // namespace
}  // namespace korval
