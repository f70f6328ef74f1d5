/*
 * Tests the upload step alone: sendCrashZip posts ready-made bytes, and the tests look at both
 * ends, the request as received and the error text as returned. Most use a CrashReceiver, whose
 * answer can be set per case; the last runs against the development realm to show that it behaves
 * alike. The address and token are checked before any connection is made, by rules that
 * crashSendReady shares. crashNoteHeader shapes the player's note so that it fits in one header.
 */
#include "crash/crashupload.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "crash/crash_support.h"
#include "support/realm_fixture.h"

namespace korval {
namespace {

using testkit::CrashReceiver;

constexpr const char* kUploadToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(CrashUpload, PostsTheArchiveWithItsTokenAndNothingElseOfTheLauncher) {
  CrashReceiver receiver(kUploadToken);
  std::string archive = "PK\x03\x04 pretend archive";
  // The spaces around the token must be trimmed, or the receiver would compare a different string
  // and answer 401.
  ASSERT_TRUE(sendCrashZip({receiver.url(), std::string("  ") + kUploadToken + " ", false}, archive,
                           "it froze"));
  auto got = receiver.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, archive);
  EXPECT_EQ(got[0].contentType, "application/zip");
  EXPECT_EQ(got[0].token, kUploadToken);
  EXPECT_EQ(got[0].note, "it froze");
  // Other X-Korval headers and login data belong to other requests, so their presence here would
  // mean a leak between them.
  for (const auto& [name, value] : got[0].headers) {
    EXPECT_FALSE(name.starts_with("X-Korval") && name != "X-Korval-Crash-Token" &&
                 name != "X-Korval-Crash-Note")
        << name;
    EXPECT_NE(name, "Authorization");
    EXPECT_NE(name, "Cookie");
  }
}

// Codes 401, 413 and 503 have fixed wording. Other failures quote the number and the receiver's
// text, trimmed as in "disk full" and capped, so that 10,000 bytes of answer become 4,096.
TEST(CrashUpload, TheReceiversAnswerDecides) {
  CrashReceiver receiver(kUploadToken);
  const struct {
    int status;
    std::string answer;
    std::string error;
  } cases[] = {
      {401, "", "the realm refused the crash token — check crash_token in the launcher settings"},
      {413, "", "the realm refused the bundle as too large"},
      {503, "", "the realm's crash receiver is not accepting reports right now"},
      {500, "  disk full \n", "the realm refused the report (500): disk full"},
      {418, std::string(10'000, 'a'), "the realm refused the report (418): " + std::string(4096, 'a')},
  };
  for (const auto& c : cases) {
    // The set status applies because the token sent is the right one; a wrong token gets 401
    // before status_ is used.
    receiver.answerWith(c.status, c.answer);
    auto sent = sendCrashZip({receiver.url(), kUploadToken, false}, "zip", "");
    ASSERT_FALSE(sent) << c.status;
    EXPECT_EQ(sent.error().text(), c.error);
  }
  // A wrong token: the receiver's own 401.
  receiver.answerWith(200);
  auto sent = sendCrashZip({receiver.url(), "ffff", false}, "zip", "");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "the realm refused the crash token — check crash_token in the launcher settings");
}

TEST(CrashUpload, ARedirectIsNotFollowed) {
  CrashReceiver receiver(kUploadToken);
  // It accepts the same token, so a followed redirect would succeed and be recorded. A 307 keeps
  // the method and body, which would carry the archive and the token to the second address.
  CrashReceiver elsewhere(kUploadToken);
  receiver.redirectTo(elsewhere.url());
  auto sent = sendCrashZip({receiver.url("/moved"), kUploadToken, false}, "zip", "");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(),
            "the realm answered the crash report with a redirect to \"" + elsewhere.url() +
                "\", which the launcher does not follow — check crash_url in the launcher settings");
  EXPECT_TRUE(elsewhere.received().empty());
}

TEST(CrashUpload, AnUnreachableReceiverIsATransportError) {
  std::string url;
  {
    // The inner scope ends the receiver before its address is used, leaving a well-formed loopback
    // url with no server behind it.
    CrashReceiver gone(kUploadToken);
    url = gone.url();
  }
  auto sent = sendCrashZip({url, kUploadToken, false}, "zip", "");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().text().starts_with("could not reach the realm: ")) << sent.error().text();
}

// Plain http passes only for a literal loopback address: the name localhost is refused, and so is
// a host that merely begins with 127.0.0.1. The line break in one token would otherwise start a
// second header.
TEST(CrashUpload, OnlyHttpsOrLoopbackAddressesWithATokenAreUsed) {
  const struct {
    const char* url;
    const char* token;
    const char* error;  // nullptr: ready to send
  } cases[] = {
      {"https://realm.example/crash", kUploadToken, nullptr},
      {" http://127.0.0.1:8080/crash ", kUploadToken, nullptr},
      {"http://[::1]:8080/crash", kUploadToken, nullptr},
      {"", kUploadToken, "no crash url is configured"},
      {"https://realm.example/crash", " ", "no crash token is configured — set crash_token in the launcher settings"},
      {"https://realm.example/crash", "abc\r\nX-Evil: 1",
       "the crash token holds characters that cannot be sent — check crash_token in the launcher settings"},
      {"http://realm.example/crash", kUploadToken,
       "the crash url \"http://realm.example/crash\" is not an https address — crash reports are sent only over https"},
      {"http://localhost/crash", kUploadToken,
       "the crash url \"http://localhost/crash\" is not an https address — crash reports are sent only over https"},
      {"http://127.0.0.1.evil.example/crash", kUploadToken,
       "the crash url \"http://127.0.0.1.evil.example/crash\" is not an https address — crash reports are sent only over https"},
      {"ftp://realm.example/crash", kUploadToken,
       "the crash url \"ftp://realm.example/crash\" is not an https address — crash reports are sent only over https"},
      {"crash", kUploadToken, "the crash url \"crash\" is not a valid address"},
  };
  for (const auto& c : cases) {
    // Both functions must agree on each row: where crashSendReady says no, sendCrashZip must fail
    // with the listed reason.
    EXPECT_EQ(crashSendReady(c.url, c.token), c.error == nullptr) << c.url;
    if (!c.error) continue;
    // Refused before anything is sent.
    auto sent = sendCrashZip({c.url, c.token, false}, "zip", "");
    ASSERT_FALSE(sent) << c.url;
    EXPECT_EQ(sent.error().text(), c.error);
  }
}

TEST(CrashNote, IsOneLineOfAtMostTwoHundredBytes) {
  // CR and LF each become a space, which is why two stand between "line" and "second"; the tab
  // becomes one, and the ends are trimmed.
  EXPECT_EQ(crashNoteHeader("  first line\r\nsecond\tline ", false), "first line  second line");
  EXPECT_EQ(crashNoteHeader(std::string(300, 'n'), false), std::string(200, 'n'));
  // Cut at a character boundary: "é" is two bytes and would straddle byte 200.
  std::string accented = std::string(199, 'a') + "\xc3\xa9";
  EXPECT_EQ(crashNoteHeader(accented, false), std::string(199, 'a'));
  // A blank note yields no header at all, whereas the dev flag alone still yields one.
  EXPECT_EQ(crashNoteHeader(" ", false), std::nullopt);
  EXPECT_EQ(crashNoteHeader("", true), "[dev]");
  EXPECT_EQ(crashNoteHeader(" boom ", true), "[dev] boom");
}

TEST(CrashNote, ArrivesAsOneHeaderOrNone) {
  CrashReceiver receiver(kUploadToken);
  ASSERT_TRUE(sendCrashZip({receiver.url(), kUploadToken, false}, "zip", "two\nlines"));
  ASSERT_TRUE(sendCrashZip({receiver.url(), kUploadToken, false}, "zip", ""));
  ASSERT_TRUE(sendCrashZip({receiver.url(), kUploadToken, true}, "zip", ""));
  auto got = receiver.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].note, "two lines");
  // The receiver sets note only when the header is present, so nullopt proves that it was left out
  // and not sent empty.
  EXPECT_EQ(got[1].note, std::nullopt);
  EXPECT_EQ(got[2].note, "[dev]");
}

// The test realm's receiver is the one the demo and the page tests send to.
TEST(CrashUpload, TheTestRealmReceivesAndRefusesAsARealmWould) {
  auto realm = testkit::DevRealm::start({.args = {"--crash-token", kUploadToken}});
  ASSERT_TRUE(realm) << realm.error().text();
  const std::string url = (*realm)->url("/crash");

  ASSERT_TRUE(sendCrashZip({url, kUploadToken, true}, "PK zip", "froze at login"));
  EXPECT_EQ(sendCrashZip({url, "wrong", false}, "PK", "").error().text(),
            "the realm refused the crash token — check crash_token in the launcher settings");
  // 2 << 20 is 2,097,152, so this body is one byte over 2 MiB, and the realm answers 413.
  EXPECT_EQ(sendCrashZip({url, kUploadToken, false}, std::string((2 << 20) + 1, 'z'), "").error().text(),
            "the realm refused the bundle as too large");
  // With times set to 1 the fault is spent on the next post to /crash, which must therefore follow
  // directly.
  ASSERT_TRUE((*realm)->addFault({{"kind", "status"}, {"value", 503}, {"path", "/crash"}, {"times", 1}}));
  EXPECT_EQ(sendCrashZip({url, kUploadToken, false}, "PK", "").error().text(),
            "the realm's crash receiver is not accepting reports right now");

  auto got = (*realm)->crashUploads();
  ASSERT_TRUE(got) << got.error().text();
  // Refused uploads are recorded along with the accepted one, so the four statuses below mirror
  // the four sends in order.
  ASSERT_EQ(got->size(), 4u);
  const json& first = (*got)[0];
  EXPECT_EQ(first["status"], 200);
  EXPECT_EQ(first["note"], "[dev] froze at login");
  EXPECT_EQ(first["content_type"], "application/zip");
  EXPECT_EQ(base64Decode(first["body_base64"].get<std::string>()), "PK zip");
  std::vector<int> statuses;
  for (const auto& up : *got) statuses.push_back(up["status"]);
  EXPECT_EQ(statuses, (std::vector<int>{200, 401, 413, 503}));
}

}  // namespace
}  // namespace korval
