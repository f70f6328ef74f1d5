// verifyCredentials against the test realm's logon server on a loopback address of its own:
// the verdicts, the refusals and the misbehaving realms a player may meet.
#include <gtest/gtest.h>

#include <chrono>

#include "support/logon_realm.h"
#include "account/srp.h"

namespace korval {
namespace {

using testkit::LogonRealm;

using testkit::kNotAnswering;

void expectResult(const AuthResult& r, bool ok, bool reachable, const std::string& message) {
  EXPECT_EQ(r.ok, ok) << r.message;
  EXPECT_EQ(r.reachable, reachable) << r.message;
  EXPECT_EQ(r.message, message);
}

TEST(VerifyCredentials, VerdictsOfTheRealm) {
  LogonRealm realm({.accounts = {"player:secret", "uthér:lumière"}});
  struct Case {
    const char* account;
    const char* password;
    bool ok;
    const char* message;
  };
  const char* accepted = "Signed in — the realm accepted these credentials.";
  const char* rejected = "The realm rejected that account name and password.";
  const char* unknown = "No such account on this realm.";
  const Case cases[] = {
      {" player ", "secret", true, accepted},  // trimmed and upper-cased
      {"PLAYER", "SECRET", true, accepted},    // the protocol hashes both upper-cased
      {"player", "wrong", false, rejected},
      {"player", " secret", false, rejected},  // the password is not trimmed
      {"nobody", "secret", false, unknown},
      // Only a-z change case: é stays é, so the realm's UTHéR matches and UTHÉR does not.
      {"Uthér", "LUMIèRE", true, accepted},
      {"UTHÉR", "lumière", false, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " / " + c.password);
    expectResult(verifyCredentials(realm.host(), c.account, c.password), c.ok, true, c.message);
  }
}

TEST(VerifyCredentials, RealmListForms) {
  LogonRealm realm({.accounts = {"player:secret"}});
  for (const std::string& realmlist : {realm.host() + ":3724", "logon://" + realm.host() + "/x?y", realm.host() + "/"}) {
    SCOPED_TRACE(realmlist);
    EXPECT_TRUE(verifyCredentials(realmlist, "player", "secret").ok);
  }
}

TEST(VerifyCredentials, NothingToAskWith) {
  // None of these leave the machine: no realm is needed to answer them.
  expectResult(verifyCredentials("127.0.0.1", "   ", "secret"), false, false,
               "Enter an account name and password first.");
  expectResult(verifyCredentials("127.0.0.1", "player", ""), false, false,
               "Enter an account name and password first.");
  expectResult(verifyCredentials("  ", "player", "secret"), false, false, "No realm host is configured.");
  expectResult(verifyCredentials("127.0.0.1", std::string(256, 'a'), "secret"), false, false,
               "That account name is too long for the realm.");
}

TEST(VerifyCredentials, NoLogonServer) {
  expectResult(verifyCredentials(testkit::quietLoopbackHost(), "player", "secret"), false, false, kNotAnswering);
}

TEST(VerifyCredentials, MisbehavingRealms) {
  struct Case {
    const char* fault;
    const char* message;
  };
  // Every result code a logon server refuses a challenge with, as the protocol numbers them.
  const Case cases[] = {
      {"refuse=3", "The account is banned."},
      {"refuse=4", "No such account on this realm."},
      {"refuse=5", "The realm rejected that account name and password."},
      {"refuse=6", "This account is already signed in to the realm."},
      {"refuse=7", "This account has no game time left."},
      {"refuse=8", "The realm is busy — try again in a moment."},
      {"refuse=9", "This client build is not accepted by the realm."},
      {"refuse=10", "This client build is not accepted by the realm."},
      {"refuse=12", "The account is suspended."},
      {"refuse=13", "This account is not allowed on this realm."},
      {"refuse=16", "The account is locked."},
      {"refuse=2", "The realm refused the sign-in (code 2)."},
      {"refuse=14", "The realm refused the sign-in (code 14)."},
      {"hangup=challenge", "the realm closed the connection without answering"},
      {"cut=37", "the realm's reply was cut short"},  // g's length and g arrive, N's length does not
      {"cut=100", "the realm's reply was cut short"},
      {"hangup=proof", "the realm closed the connection during sign-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    LogonRealm realm({.accounts = {"player:secret"}, .logonFault = c.fault});
    expectResult(verifyCredentials(realm.host(), "player", "secret"), false, true, c.message);
  }
}

// A realm that checks client versions accepts the proof's version field, and the test realm's
// strict check does refuse a wrong one (so the acceptance above is not a check that never ran).
TEST(VerifyCredentials, VersionProofOfBuild12340) {
  LogonRealm realm({.accounts = {"player:secret"}, .args = {"--logon-version-check", "strict"}});
  expectResult(verifyCredentials(realm.host(), "player", "secret"), true, true,
               "Signed in — the realm accepted these credentials.");

  auto conn = dialTCP(realmAddress(realm.host(), kLogonPort), std::chrono::seconds(8));
  ASSERT_TRUE(conn) << conn.error().text();
  conn->setDeadline(TcpConn::Clock::now() + std::chrono::seconds(8));
  auto ch = logonChallenge(*conn, "PLAYER");
  ASSERT_TRUE(ch) << ch.error().text();
  auto a = srp6::randomBelow(ch->N);
  ASSERT_TRUE(a);
  SrpValues values = srpCompute(*ch, "PLAYER", "secret", *a);
  values.versionProof = std::string(20, '\0');
  ASSERT_TRUE(conn->writeAll(proofPacket(values)));
  auto reply = conn->readExact(2);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, std::string("\x01\x09", 2));
  EXPECT_EQ(proofError(9), "This client build is not accepted by the realm.");
}

// One deadline covers the whole exchange: a realm that never answers, or one that drips its
// reply a byte a second (each read would succeed in time), is given up after 8 seconds.
TEST(VerifyCredentials, OneDeadlineForTheWholeExchange) {
  struct Case {
    const char* fault;
    const char* message;
  };
  const Case cases[] = {
      {"silent", "the realm closed the connection without answering"},
      {"drip", "the realm's reply was cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    LogonRealm realm({.accounts = {"player:secret"}, .logonFault = c.fault});
    auto started = std::chrono::steady_clock::now();
    expectResult(verifyCredentials(realm.host(), "player", "secret"), false, true, c.message);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(7500));
    EXPECT_LT(took, std::chrono::seconds(12));
  }
}

}  // namespace
}  // namespace korval
