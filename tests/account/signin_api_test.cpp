// Sign-in, sign-out and the state document through the launcher's own API on a real loopback
// socket, against the test realm's logon server, as the page uses them.
#include <gtest/gtest.h>

#include <thread>

#include "account/logon_realm_support.h"
#include "server/server.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

// Runs a real Server on a loopback port with its own thread, configured for a test realm that
// knows one account. Tests talk to it through post() and state(), which send the API token and
// keep the raw reply in lastBody.
class SignInApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "state");
    cfg = LoadConfigFrom(dir.path() / "state" / "launcher.json");
    cfg->update([&](ConfigData& d) {
      // This folder is named but not created, which lets a test check that signing out does not
      // create it.
      d.installDir = (dir.path() / "client").string();
      d.realmlist = realm.host();
      d.manifestUrl = realm.http().manifestUrl();
    });
    server = std::make_unique<Server>(*cfg, nullptr);
    // Port 0 lets the system choose a free port, so the real number has to be read back from the
    // listener before the server and the client can use it.
    auto bound = listen(0);
    ASSERT_TRUE(bound) << bound.error().text();
    listener = std::move(*bound);
    server->port = std::to_string(listener->port());
    server->routes(listener->http());
    serving = std::thread([this] { (void)listener->serve(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", listener->port());
  }
  // GoogleTest calls this even when an ASSERT ends SetUp early, hence the two guards. The listener
  // closes first because join() waits for serve() to return.
  void TearDown() override {
    if (listener) listener->close();
    if (serving.joinable()) serving.join();
  }

  // A refused sign-in still arrives as status 200 with ok false, so another status fails the test
  // here. With no response at all the result is a null json and lastBody is empty.
  json post(const std::string& path, const std::string& body = "{}") {
    auto r = client->Post(path, {{"X-Korval-Token", server->apiToken()}}, body, "application/json");
    EXPECT_TRUE(r && r->status == 200) << path;
    lastBody = r ? r->body : "";
    return r ? json::parse(r->body) : json();
  }
  json state() {
    auto r = client->Get("/api/state", {{"X-Korval-Token", server->apiToken()}});
    EXPECT_TRUE(r && r->status == 200);
    lastBody = r ? r->body : "";
    return r ? json::parse(r->body) : json();
  }

  testing::LogonRealm realm{{.accounts = {"player:secret"}, .args = {"--players", "3"}}};
  testkit::ScratchDir dir;
  std::unique_ptr<Config> cfg;
  // Members are destroyed in reverse order: the listener holding the routes goes before the
  // server, and the server before the configuration it was built on.
  std::unique_ptr<Server> server;
  std::unique_ptr<Listener> listener;
  std::thread serving;
  std::unique_ptr<httplib::Client> client;
  std::string lastBody;
};

TEST_F(SignInApiTest, WrongPasswordThenRightThenSignOut) {
  json st = state();
  EXPECT_EQ(st["signed_in"], false);
  EXPECT_FALSE(st.contains("signed_in_as"));
  EXPECT_FALSE(st.contains("signin_note"));

  EXPECT_EQ(post("/api/settings", R"({"account": " Player ", "password": "wrong"})")["ok"], true);
  // reachable separates the two failures in this test: true when the realm answered and refused,
  // false further down when no password is left to send.
  EXPECT_EQ(post("/api/signin"),
            json::parse(R"({"ok": false, "reachable": true, "message": "The realm rejected that account name and password."})"));
  st = state();
  EXPECT_EQ(st["signed_in"], false);
  EXPECT_EQ(st["signed_in_as"], "Player");

  // Only the password is posted; the sign-in that follows succeeds because the account from the
  // earlier request is kept.
  EXPECT_EQ(post("/api/settings", R"({"password": "secret"})")["ok"], true);
  EXPECT_EQ(post("/api/signin"),
            json::parse(R"({"ok": true, "reachable": true, "message": "Signed in — the realm accepted these credentials."})"));
  st = state();
  EXPECT_EQ(st["signed_in"], true);
  EXPECT_EQ(st["signed_in_as"], "Player");
  EXPECT_EQ(lastBody.find("secret"), std::string::npos);  // the password never goes back out

  EXPECT_EQ(post("/api/signout"), json::parse(R"({"ok": true})"));
  // Signing out drops the password but keeps the account name, so the page can still show who was
  // signed in.
  st = state();
  EXPECT_EQ(st["signed_in"], false);
  EXPECT_EQ(st["signed_in_as"], "Player");
  EXPECT_FALSE(st["config"].contains("password"));
  EXPECT_EQ(post("/api/signin"),
            json::parse(R"({"ok": false, "reachable": false, "message": "Enter an account name and password first."})"));
  EXPECT_FALSE(fs::exists(dir.path() / "client" / "WTF"));
}

TEST_F(SignInApiTest, StateCarriesTheRealmProbe) {
  json realmState;
  // The probe's result may not be there on the first request, so the state is polled up to 200
  // times, 25 ms apart, about 5 seconds of waiting before the comparison fails.
  for (int i = 0; i < 200; ++i) {
    realmState = state()["realm"];
    if (realmState["checked"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(realmState, json::parse(R"({"checked": true, "auth": true, "world": true, "players": 3, "name": "Korval Dev"})"));
}

}  // namespace
}  // namespace korval
