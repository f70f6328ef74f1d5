// Sign-in, sign-out and the state document through the launcher's own API on a real loopback
// socket, against the test realm's logon server, as the page uses them.
#include <gtest/gtest.h>

#include <thread>

#include "support/logon_realm.h"
#include "server/api/account.h"
#include "server/server_support.h"

namespace korval {
namespace {

class SignInApiTest : public ::testing::Test {
 protected:
  json post(const std::string& path, const std::string& body = "{}") {
    auto r = srv.post(path, body);
    // A refused sign-in is still HTTP 200; the failure is told by ok in the body, so this check
    // holds for bad passwords too.
    EXPECT_EQ(r.status, 200) << path;
    lastBody = r.body;
    return json::parse(r.body, nullptr, false);
  }
  json state() {
    auto r = srv.get("/api/state");
    EXPECT_EQ(r.status, 200);
    lastBody = r.body;
    return json::parse(r.body, nullptr, false);
  }

  testkit::LogonRealm realm{{.accounts = {"player:secret"}, .args = {"--players", "3"}}};
  // srv has to follow realm: its configuration callback reads the realm's host and manifest
  // address, and reverse destruction takes the server down before the realm it talks to.
  testkit::RunningServer srv{[this](ConfigData& d) {
    d.realmlist = realm.host();
    d.manifestUrl = realm.http().manifestUrl();
  }};
  // The raw text of the latest reply, kept so that a test can search for something that must not
  // appear under any key.
  std::string lastBody;
};

TEST_F(SignInApiTest, WrongPasswordThenRightThenSignOut) {
  json st = state();
  EXPECT_EQ(st["signed_in"], false);
  EXPECT_FALSE(st.contains("signed_in_as"));
  EXPECT_FALSE(st.contains("signin_note"));

  // The spaces are trimmed but the capital is kept, so the state shows Player. The realm's account
  // is player, so signing in must not depend on case.
  EXPECT_EQ(post("/api/settings", R"({"account": " Player ", "password": "wrong"})")["ok"], true);
  EXPECT_EQ(post("/api/signin"),
            json::parse(R"({"ok": false, "reachable": true, "message": "The realm rejected that account name and password."})"));
  st = state();
  EXPECT_EQ(st["signed_in"], false);
  EXPECT_EQ(st["signed_in_as"], "Player");

  // Only the password is sent, so the account name saved earlier has to survive a settings post
  // that leaves it out.
  EXPECT_EQ(post("/api/settings", R"({"password": "secret"})")["ok"], true);
  EXPECT_EQ(post("/api/signin"),
            json::parse(R"({"ok": true, "reachable": true, "message": "Signed in — the realm accepted these credentials."})"));
  st = state();
  EXPECT_EQ(st["signed_in"], true);
  EXPECT_EQ(st["signed_in_as"], "Player");
  EXPECT_EQ(lastBody.find("secret"), std::string::npos);  // the password never goes back out

  // Signing out drops the password and keeps the name. The next sign-in therefore stops before it
  // connects and reports reachable as false.
  EXPECT_EQ(post("/api/signout"), json::parse(R"({"ok": true})"));
  st = state();
  EXPECT_EQ(st["signed_in"], false);
  EXPECT_EQ(st["signed_in_as"], "Player");
  EXPECT_FALSE(st["config"].contains("password"));
  EXPECT_EQ(post("/api/signin"),
            json::parse(R"({"ok": false, "reachable": false, "message": "Enter an account name and password first."})"));
  EXPECT_FALSE(fs::exists(srv.dir.path() / "client" / "WTF"));
}

// The page's realm line must not say "up" for 30 s after a sign-in found the logon server
// down, nor "down" after one got in.
TEST_F(SignInApiTest, ASignInsConnectionRefreshesTheLogonServersStatusAtOnce) {
  EXPECT_EQ(post("/api/settings", R"({"account": "player", "password": "secret"})")["ok"], true);
  // The seeded auth value contradicts the live realm, so the true read below shows that the
  // sign-in itself updated it.
  srv.realm.set({.checked = true, .auth = false, .world = true, .players = 3});
  EXPECT_EQ(post("/api/signin")["ok"], true);
  EXPECT_EQ(state()["realm"]["auth"], true);

  // Now the opposite case: no logon server answers at this host, so auth has to fall to false.
  // world keeps its seeded value, which shows that neither the new realmlist nor the sign-in
  // resets the whole status.
  EXPECT_EQ(post("/api/settings", json{{"realmlist", testkit::quietLoopbackHost()}}.dump())["ok"], true);
  EXPECT_EQ(post("/api/signin")["reachable"], false);
  json realmState = state()["realm"];
  EXPECT_EQ(realmState["auth"], false);
  EXPECT_EQ(realmState["world"], true);  // the rest waits for the next probe

  // Nothing was dialled, so nothing is learned.
  srv.realm.set({.checked = true, .auth = true});
  // With the password gone, the sign-in returns before connecting. auth stays true although
  // realmlist still names the quiet host.
  EXPECT_EQ(post("/api/signout")["ok"], true);
  EXPECT_EQ(post("/api/signin")["message"], "Enter an account name and password first.");
  EXPECT_EQ(state()["realm"]["auth"], true);
}

TEST(AccountState, KeysLeftOutWhenEmpty) {
  AuthState auth;
  ordered_json st;
  addSignInState(st, auth);
  EXPECT_EQ(st, ordered_json({{"signed_in", false}}));
  auth.set(false, "Player", "The realm is not answering.");
  st = ordered_json();
  addSignInState(st, auth);
  // ordered_json compares keys in sequence, so this fixes their order as well as their values.
  EXPECT_EQ(st, ordered_json({{"signed_in", false}, {"signed_in_as", "Player"},
                              {"signin_note", "The realm is not answering."}}));
  // A player count of -1 passes through unchanged, world is written even when false, and the empty
  // name is left out.
  EXPECT_EQ(realmStatusJSON(RealmStatus{.checked = true, .auth = true, .players = -1}),
            ordered_json::parse(R"({"checked": true, "auth": true, "world": false, "players": -1})"));
}

TEST_F(SignInApiTest, StateCarriesTheRealmProbe) {
  srv.startTasks();
  json realmState;
  // The probe runs in the background, so the state is polled up to 200 times, 25 ms apart, or
  // about 5 s plus the requests. If no probe finishes, the comparison below fails and shows the
  // last state.
  for (int i = 0; i < 200; ++i) {
    realmState = state()["realm"];
    if (realmState["checked"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(realmState, json::parse(R"({"checked": true, "auth": true, "world": true, "players": 3, "name": "Korval Dev"})"));
}

}  // namespace
}  // namespace korval
