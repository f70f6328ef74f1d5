// The sign-in session against the test realm: what a sign-in, the start-up resume and a
// sign-out leave in the record, the configuration, Config.wtf and the activity log.
#include <gtest/gtest.h>

#include <algorithm>

#include "account/authstate.h"
#include "support/logon_realm.h"
#include "base/fs.h"
#include "base/log.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::LogonRealm;

using testkit::kNotAnswering;

// Calls signIn, resumeSession and signOut directly, without the API server, and compares the
// AuthState record, the configuration and the log afterwards. Each test gets a fresh scratch
// folder, realm and record, and starts with credentials the realm accepts.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "state");
    cfg = loadConfigFrom(dir.path() / "state" / "launcher.json");
    // The spaces around the name are deliberate input: the record and the log are expected to show
    // "Player" without them.
    configure(" Player ", "secret", realm.host());
  }
  // The password is set through setPassword, apart from the fields changed in update(), so both
  // calls are needed to switch credentials.
  void configure(const std::string& account, const std::string& password, const std::string& realmlist) {
    cfg->update([&](ConfigData& d) {
      d.account = account;
      d.realmlist = realmlist;
      d.installDir = (dir.path() / "client").string();
    });
    cfg->setPassword(password);
  }
  // Matches the end of an entry after two spaces, so whatever precedes the message is ignored but
  // the message itself must match in full. logMentions looks anywhere in an entry, which suits
  // checks that a password is absent.
  static bool logged(const std::string& line) {
    auto log = logSnapshot();
    return std::any_of(log.begin(), log.end(), [&](const std::string& e) { return e.ends_with("  " + line); });
  }
  static bool logMentions(const std::string& text) {
    auto log = logSnapshot();
    return std::any_of(log.begin(), log.end(), [&](const std::string& e) { return e.find(text) != std::string::npos; });
  }
  void expectRecord(bool in, const std::string& account, const std::string& note) {
    AuthState::Record r = auth.snapshot();
    EXPECT_EQ(r.in, in);
    EXPECT_EQ(r.account, account);
    EXPECT_EQ(r.note, note);
  }

  LogonRealm realm{{.accounts = {"player:secret"}}};
  testkit::ScratchDir dir;
  std::unique_ptr<Config> cfg;
  AuthState auth;
};

TEST_F(SignInTest, AcceptedThenNothingToAskWith) {
  AuthResult r = signIn(*cfg, auth);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(r.message, "Signed in — the realm accepted these credentials.");
  expectRecord(true, "Player", "");
  // The log names the account as typed, although the realm was sent PLAYER.
  EXPECT_TRUE(logged("signed in as Player"));
  EXPECT_FALSE(logMentions("secret"));

  // With no password the call stops before asking the realm, so the earlier successful sign-in
  // stays in the record instead of being replaced by a failure.
  cfg->setPassword("");
  r = signIn(*cfg, auth);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(r.message, "Enter an account name and password first.");
  expectRecord(true, "Player", "");  // unchanged
}

TEST_F(SignInTest, UnreachableRealmLeavesANoteThatARefusalClears) {
  cfg->update([&](ConfigData& d) { d.realmlist = testkit::quietLoopbackHost(); });
  AuthResult r = signIn(*cfg, auth);
  EXPECT_FALSE(r.reachable);
  expectRecord(false, "Player", kNotAnswering);

  EXPECT_TRUE(logged("sign-in for Player failed: " + kNotAnswering));

  // The realm answers this time, so the note about it not answering has to go even though the
  // sign-in fails. The unusual password makes the later log search for "hunter2" meaningful.
  configure("Player", "hunter2-wrong", realm.host());
  r = signIn(*cfg, auth);
  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(r.message, "The realm rejected that account name and password.");
  expectRecord(false, "Player", "");
  // The refusal is in the log; the password never is.
  EXPECT_TRUE(logged("sign-in refused for Player: The realm rejected that account name and password."));
  EXPECT_FALSE(logMentions("hunter2"));
}

// The record starts empty and goes through three outcomes in turn. Unlike signIn, which records
// the account on a refusal, resumeSession leaves the record alone then; an unreachable realm does
// store the name and a note, and an accepted sign-in clears that note.
TEST_F(SignInTest, ResumeAtStartUp) {
  configure("Player", "wrong", realm.host());
  resumeSession(*cfg, auth);
  expectRecord(false, "", "");  // a refusal leaves the record as it was: nobody to show

  cfg->update([&](ConfigData& d) { d.realmlist = testkit::quietLoopbackHost(); });
  resumeSession(*cfg, auth);
  expectRecord(false, "Player", kNotAnswering);

  configure("Player", "secret", realm.host());
  resumeSession(*cfg, auth);
  expectRecord(true, "Player", "");
}

TEST_F(SignInTest, SignOutWithoutAClientCreatesNothing) {
  ASSERT_TRUE(signIn(*cfg, auth).ok);
  EXPECT_TRUE(signOut(*cfg, auth));
  expectRecord(false, "Player", "");
  // Signing out clears both the password and the savePassword setting, while the record keeps the
  // account name with in set to false.
  EXPECT_EQ(cfg->currentPassword(), "");
  EXPECT_FALSE(cfg->snapshot().savePassword);
  EXPECT_FALSE(fs::exists(dir.path() / "client"));
  EXPECT_TRUE(fs::exists(dir.path() / "state" / "launcher.json"));
  EXPECT_TRUE(logged("signed out"));
}

TEST_F(SignInTest, SignOutRewritesConfigWtfWithoutCredentials) {
  // The realm's auto-login patch is installed and the file still holds credentials.
  fs::create_directories(dir.path() / "client" / "Data" / "enUS");
  fs::create_directories(dir.path() / "client" / "WTF");
  ASSERT_TRUE(writeFileAtomic(dir.path() / "client" / "Data" / "enUS" / "patch-enUS-4.MPQ", "patch"));
  const fs::path wtf = dir.path() / "client" / "WTF" / "Config.wtf";
  // One ordinary setting sits beside two credential lines, so the test can tell a selective
  // rewrite from a file that was emptied or deleted.
  ASSERT_TRUE(writeFileAtomic(wtf, "SET gxApi \"d3d9\"\r\nSET korvalAccount \"Player\"\r\n"
                                   "SET korvalPassword \"secret\"\r\n"));
  EXPECT_TRUE(signOut(*cfg, auth));
  auto text = readFile(wtf);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("SET gxApi \"d3d9\""), std::string::npos);
  EXPECT_EQ(text->find("korvalPassword"), std::string::npos);
  // Searching for the value as well as the key catches a password left behind under another name.
  EXPECT_EQ(text->find("secret"), std::string::npos);
}

TEST_F(SignInTest, SignOutThatCannotSaveStillForgets) {
  // Signing in first gives the record something to forget; otherwise in would be false from the
  // start and the later check would prove nothing.
  ASSERT_TRUE(signIn(*cfg, auth).ok);
  // A directory under the temporary name makes the save fail, since a file cannot be written over
  // a directory.
  fs::create_directories(dir.path() / "state" / "launcher.json.tmp");  // the save's temporary name
  Status reply = signOut(*cfg, auth);
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().text().empty());
  // The failed save is reported to the caller, yet the record and the password in memory are
  // cleared all the same, so a disk error does not keep the player signed in.
  expectRecord(false, "Player", "");
  EXPECT_EQ(cfg->currentPassword(), "");
}

}  // namespace
}  // namespace korval
