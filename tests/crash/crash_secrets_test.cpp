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
constexpr const char* kSecretsToken = "cafebabecafebabecafebabecafebabecafebabecafebabe";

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
  CrashReceiver receiver(kSecretsToken);
  ScratchDir s;
  fs::path client = s / "Client";
  for (const char* rel : kPlantedFiles) writeClientFile(client, rel, plantedText());
  CrashContext ctx{{client.string(), "tester", "BOX", kPassword},
                   {receiver.url(), kSecretsToken, false},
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

// The password as programs write it after passing it through their encodings: each form is
// planted alone in a log and in the newest crash report, and must not show in what is shown,
// saved or sent.
TEST(CrashSecrets, EveryEncodedFormOfThePasswordIsRedacted) {
  const std::string pw = "Zeta 9+\"\xC3\xA9\"&<x>/";
  const struct {
    const char* what;
    std::string planted;
    bool whole;  // the whole planted text is the password's form
  } cases[] = {
      {"as typed", pw, true},
      {"upper case", "ZETA 9+\"\xC3\xA9\"&<X>/", true},
      {"URL-encoded with %20", "Zeta%209%2B%22%C3%A9%22%26%3Cx%3E%2F", true},
      {"URL-encoded with +", "Zeta+9%2B%22%C3%A9%22%26%3Cx%3E%2F", true},
      {"URL-encoded, lower-case escapes", "Zeta%209%2b%22%c3%a9%22%26%3cx%3e%2f", true},
      {"URL-encoded in part", "Zeta+9+\"%C3%A9\"%26<x>/", true},
      {"JSON-escaped", "Zeta 9+\\\"\xC3\xA9\\\"&<x>\\/", true},
      {"JSON-escaped to ASCII", "Zeta 9+\\\"\\u00e9\\\"\\u0026\\u003cx\\u003e/", true},
      {"HTML-escaped", "Zeta 9+&quot;\xC3\xA9&quot;&amp;&lt;x&gt;/", true},
      {"HTML numeric references", "Zeta 9+&#34;&#233;&#x22;&#38;&#60;x&#62;/", true},
      {"base64", "WmV0YSA5KyLDqSImPHg+Lw==", true},
      {"base64 of the upper case", "WkVUQSA5KyLDqSImPFg+Lw==", true},
      {"base64 wrapped", "WmV0YSA5KyLD\r\nqSImPHg+Lw==", true},
      {"base64 inside account:password", "Basic dGVzdGVyOlpldGEgOSsiw6kiJjx4Pi8=", false},
      {"base64 after one byte", "eFpldGEgOSsiw6kiJjx4Pi8=", false},
      {"hex", "5a65746120392b22c3a922263c783e2f", true},
      {"hex, upper case", "5A65746120392B22C3A922263C783E2F", true},
      {"UTF-16LE", std::string("Z\0e\0t\0a\0 \0" "9\0+\0\"\0\xE9\0\"\0&\0<\0x\0>\0/\0", 30), true},
  };
  // What must be gone: the planted form, or for an embedded one the digits that only the
  // password determines.
  auto secretPart = [](const std::string& planted, bool whole) {
    return whole ? planted : planted.substr(planted.size() - 18, 12);
  };
  CrashReceiver receiver(kSecretsToken);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir s;
    fs::path client = s / "Client";
    const std::string text = "before " + c.planted + " after\n";
    writeClientFile(client, "Logs/Fatal.txt", text);
    writeClientFile(client, "Errors/Crash-1.txt", text);
    CrashContext ctx{{client.string(), "tester", "BOX", pw}, {receiver.url(), kSecretsToken, false}, s / "Korval", "1.0"};
    const std::string secret = secretPart(c.planted, c.whole);
    auto expectGone = [&](const std::string& where, std::string_view out) {
      EXPECT_EQ(out.find(secret), std::string_view::npos) << where;
      EXPECT_NE(out.find(c.whole ? "before <redacted>" : "<redacted>"), std::string_view::npos) << where;
      EXPECT_NE(out.find(" after"), std::string_view::npos) << where;
    };

    auto shown = showCrashBundle(ctx);
    ASSERT_TRUE(shown.ok) << shown.error;
    ASSERT_EQ(shown.files.size(), 2u);
    for (const auto& f : shown.files) expectGone("shown " + f.name, f.body);
    auto saved = saveCrashReport(ctx);
    ASSERT_TRUE(saved.ok) << saved.error;
    expectGone("saved report", readText(saved.path));
    auto upload = sendCrashReport(ctx, "");
    ASSERT_TRUE(upload.ok) << upload.error;
    auto members = unzip(receiver.received().back().body);
    ASSERT_EQ(members.size(), 2u);
    for (const auto& m : members) expectGone("sent " + m.name, m.text);
  }
}

}  // namespace
}  // namespace korval
