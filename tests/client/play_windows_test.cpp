// Play end to end on Windows: the launcher's executable, with a state folder of the test's own,
// installs the test realm's client (whose Wow.exe is the stand-in game), signs in with the
// realm's logon server and starts the game from the client folder, driven through its API the
// way the page drives it. While the game runs a second Play and an update are refused and
// Wow.exe stays as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "support/eventually.h"
#include "support/launcher_exe.h"
#include "support/realm_fixture.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::DevRealm;
using testkit::eventually;
using testkit::LauncherExe;
using testkit::readText;
using testkit::ScratchDir;

const fs::path kBinaries = KORVAL_BINARY_DIR;
const std::string kAccount = "demo:demo";

// The realm serving dir as its client, with a logon server for the demo account on a loopback
// address of this process's own (the logon port is fixed).
std::unique_ptr<DevRealm> realmWithLogon(const fs::path& dir, std::string* host) {
  for (DWORD attempt = 0; attempt < 10; ++attempt) {
    DWORD n = (::GetCurrentProcessId() + attempt * 7919) % (250u * 250u);
    *host = "127.99." + std::to_string(n / 250) + "." + std::to_string(2 + n % 250);
    auto realm = DevRealm::start({.dir = dir, .args = {"--logon", *host, "--account", kAccount}});
    if (realm) return std::move(*realm);
  }
  return nullptr;
}

bool sameBytes(const fs::path& a, const fs::path& b) { return readText(a) == readText(b); }

TEST(PlayOnWindows, InstallSignInPlayAndNothingReplacesTheRunningGame) {
  ScratchDir dir;
  fs::path published = dir / "published", game = dir / "game";
  fs::path standin = kBinaries / "wow-standin.exe";
  ASSERT_TRUE(testkit::generateClient(published, 2 << 20));
  fs::copy_file(standin, published / "Wow.exe", fs::copy_options::overwrite_existing);
  std::string host;
  auto realm = realmWithLogon(published, &host);
  ASSERT_TRUE(realm) << "the test realm did not start";

  LauncherExe launcher(dir / "state");
  ASSERT_TRUE(launcher.up()) << "the launcher did not come up";
  json saved = launcher.post("/api/settings", {{"manifest_url", realm->manifestUrl()},
                                               {"install_dir", game.string()},
                                               {"realmlist", host},
                                               {"account", "demo"},
                                               {"password", "demo"}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();

  ASSERT_EQ(launcher.post("/api/install")["ok"], true);
  json state;
  ASSERT_TRUE(eventually([&] {
    state = launcher.state();
    return state["progress"]["done"] == true && state["progress"]["active"] == false;
  }, 120s)) << state.dump();
  ASSERT_FALSE(state["progress"].contains("error")) << state["progress"].dump();
  ASSERT_EQ(state["installed"], true);

  json signedIn = launcher.post("/api/signin");
  ASSERT_TRUE(eventually([&] { return launcher.state()["signed_in"] == true; }, 30s)) << signedIn.dump();

  json played = launcher.post("/api/play");
  ASSERT_EQ(played["ok"], true) << played.dump();
  ASSERT_TRUE(eventually([&] { return fs::exists(game / "standin-record.txt"); }, 30s));
  EXPECT_EQ(launcher.state()["game_running"], true);

  // Started directly from the client folder (no Wine in between), with the realm list and the
  // game settings written before it.
  std::string record = readText(game / "standin-record.txt");
  EXPECT_NE(record.find((game / "Wow.exe").string()), std::string::npos) << record;
  EXPECT_NE(record.find("working folder: " + game.string() + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("set realmlist " + host), std::string::npos) << record;
  EXPECT_EQ(record.find("Config.wtf:\n(missing)"), std::string::npos) << record;

  json again = launcher.post("/api/play");
  EXPECT_EQ(again, json({{"ok", false}, {"error", "The game is already running."}}));

  // A new Wow.exe published meanwhile is not installed over the running one.
  {
    std::ofstream(published / "Wow.exe", std::ios::binary | std::ios::app) << "a newer build";
  }
  ASSERT_TRUE(realm->republish());
  json refusal = {{"ok", false}, {"error", "World of Warcraft is running — close the game before updating."}};
  for (const char* action : {"/api/install", "/api/repair"}) EXPECT_EQ(launcher.post(action), refusal) << action;
  EXPECT_TRUE(sameBytes(game / "Wow.exe", standin));

  testkit::writeText(game / "standin-stop", "");
  EXPECT_TRUE(eventually([&] { return launcher.state()["game_running"] == false; }, 30s));
}

}  // namespace
}  // namespace korval
