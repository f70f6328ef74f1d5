// The state document and the settings endpoint, round trip through the real server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>

#include "base/json.h"
#include "base/process.h"
#include "server/server_support.h"
#include "support/eventually.h"
#include "support/log_marker.h"
#include "support/realm_fixture.h"

namespace korval::testkit {
namespace {

// An environment variable set for one test, put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class SettingsTest : public ::testing::Test {
 protected:
  RunningServer srv;

  json state() {
    auto r = srv.get("/api/state");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    return json::parse(r.body);
  }
  json config() { return state()["config"]; }
};

TEST_F(SettingsTest, StateHasEveryKeyInOrder) {
  auto r = srv.get("/api/state");
  auto doc = ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "config", "progress", "installed", "windows", "log", "version", "channel",
                      "channel_switchable", "separate_dev_dir", "dev_dir", "client_dir", "can_seed",
                      "seed_from", "signup_url", "cvar_specs", "client_current", "password_storage",
                      "signed_in", "crash_send_ready", "host_system", "news", "addon_revision", "realm",
                      "features", "game_running", "client_broken"}));
  std::vector<std::string> configKeys;
  for (const auto& [k, v] : doc["config"].items()) configKeys.push_back(k);
  EXPECT_EQ(configKeys, (std::vector<std::string>{"manifest_url", "install_dir", "realmlist", "account",
                                                  "save_password", "parallel", "speed_limit",
                                                  "client_settings"}));
  EXPECT_TRUE(doc["client_current"].is_object());
  EXPECT_TRUE(doc["client_current"].empty());
  EXPECT_EQ(doc["installed"], false);
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

TEST_F(SettingsTest, TextIsEscapedSoRepliesNeverReadAsMarkup) {
  ASSERT_EQ(srv.post("/api/settings", R"({"account":"<b>&amp;</b>"})").status, 200);
  auto raw = srv.get("/api/state").body;
  EXPECT_EQ(raw.find('<'), std::string::npos);
  EXPECT_NE(raw.find(R"(\u003cb\u003e\u0026amp;\u003c/b\u003e)"), std::string::npos);
  EXPECT_EQ(json::parse(raw)["config"]["account"], "<b>&amp;</b>");
  EXPECT_EQ(raw.back(), '\n');
}

TEST_F(SettingsTest, FieldsAreTrimmedAndRangesKept) {
  auto r = srv.post("/api/settings", R"({"account":"  bob ","realmlist":"  ","manifest_url":" http://realm.test/m.json ",
      "parallel":16,"unknown":{"x":1}})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto c = config();
  EXPECT_EQ(json::parse(r.body), (json{{"ok", true}, {"saved", c}})) << "the reply shows what was stored";
  EXPECT_EQ(c["account"], "bob");
  EXPECT_EQ(c["realmlist"], "");
  EXPECT_EQ(c["manifest_url"], "http://realm.test/m.json");
  EXPECT_EQ(c["parallel"], 16);
  EXPECT_EQ(state()["signup_url"], "http://realm.test/signup");

  // Blank manifest and install folder leave the stored values; null is the same as absent.
  ASSERT_EQ(srv.post("/api/settings", R"({"manifest_url":"  ","install_dir":"","account":null})").status, 200);
  EXPECT_EQ(config()["manifest_url"], "http://realm.test/m.json");
  EXPECT_EQ(config()["account"], "bob");

  // The change reached the file.
  auto reloaded = loadConfigFrom(srv.cfg->path());
  EXPECT_EQ(reloaded->snapshot().account, "bob");
  EXPECT_EQ(reloaded->snapshot().parallel, 16);
}

TEST_F(SettingsTest, TheSpeedLimitHoldsAtOnceAndIsKept) {
  EXPECT_EQ(config()["speed_limit"], 0);
  EXPECT_EQ(state()["progress"]["limit_bps"], 0);
  ASSERT_EQ(srv.post("/api/settings", R"({"speed_limit":2.5})").status, 200);
  EXPECT_EQ(config()["speed_limit"], 2.5);
  EXPECT_EQ(state()["progress"]["limit_bps"], 5 << 19);  // the Downloader holds it now
  EXPECT_EQ(loadConfigFrom(srv.cfg->path())->snapshot().speedLimit, 2.5);
  ASSERT_EQ(srv.post("/api/settings", R"({"speed_limit":0})").status, 200);
  EXPECT_EQ(state()["progress"]["limit_bps"], 0);
}

TEST_F(SettingsTest, InstallFolderIsCleaned) {
  std::string base = srv.dir.path().string();
  ASSERT_EQ(srv.post("/api/settings", json{{"install_dir", "  " + base + "//games/./x/../Korval/ "}}.dump()).status, 200);
  EXPECT_EQ(config()["install_dir"], base + "/games/Korval");
}

// A value of the right type that cannot be taken is refused with the field it belongs to and
// a sentence for the player; nothing of the request is applied, and nothing is created.
TEST_F(SettingsTest, ValuesOutOfRangeAreRefusedByField) {
  ASSERT_EQ(srv.post("/api/settings", R"({"account":"before","parallel":8,"speed_limit":2})").status, 200);
  std::string dir = config()["install_dir"];
  struct Case {
    std::string body, field, error;
  } cases[] = {
      {R"({"account":"after","parallel":99})", "parallel", "Parallel downloads must be a whole number from 1 to 16."},
      {R"({"account":"after","parallel":0})", "parallel", "Parallel downloads must be a whole number from 1 to 16."},
      {R"({"account":"after","speed_limit":-5})", "speed_limit", "The speed limit must be 0 (no limit) or from 0.1 to 100000 MB/s."},
      {R"({"account":"after","speed_limit":0.05})", "speed_limit", "The speed limit must be 0 (no limit) or from 0.1 to 100000 MB/s."},
      {R"({"account":"after","speed_limit":100001})", "speed_limit", "The speed limit must be 0 (no limit) or from 0.1 to 100000 MB/s."},
      {R"({"account":"after","install_dir":"Games/WoW"})", "install_dir", ""},
  };
  for (const auto& c : cases) {
    auto r = srv.post("/api/settings", c.body);
    ASSERT_EQ(r.status, 200) << c.body;
    json reply = json::parse(r.body);
    EXPECT_EQ(reply["ok"], false) << c.body;
    EXPECT_EQ(reply["field"], c.field) << c.body;
    if (!c.error.empty()) EXPECT_EQ(reply["error"], c.error);
    else EXPECT_TRUE(reply["error"].get<std::string>().starts_with("\"Games/WoW\" is not a whole folder path")) << r.body;
    auto cfg = config();
    EXPECT_EQ(cfg["account"], "before") << c.body;
    EXPECT_EQ(cfg["parallel"], 8);
    EXPECT_EQ(cfg["speed_limit"], 2);
    EXPECT_EQ(cfg["install_dir"], dir);
  }
}

// "~" is the player's home folder: what is saved, shown and used is the absolute path.
TEST_F(SettingsTest, AHomeFolderTildeIsSavedAsTheAbsolutePath) {
  std::string home = (srv.dir.path() / "home").string();
  ScopedEnv env("HOME", home);
  ASSERT_EQ(srv.post("/api/settings", R"({"install_dir":"~/Games/WoW/"})").status, 200);
  EXPECT_EQ(config()["install_dir"], home + "/Games/WoW");
  EXPECT_EQ(state()["client_dir"], home + "/Games/WoW");
  EXPECT_FALSE(fs::exists("~")) << "nothing named ~ under the working folder";
  auto inspected = json::parse(srv.post("/api/inspect", R"({"path":"~/Games/WoW"})").body);
  EXPECT_EQ(inspected["path"], home + "/Games/WoW");
  auto relative = json::parse(srv.post("/api/inspect", R"({"path":"Games/WoW"})").body);
  EXPECT_EQ(relative["writable"], false);
  EXPECT_TRUE(relative["write_reason"].get<std::string>().starts_with("\"Games/WoW\" is not a whole folder path"));
}

// A run writes into the folder it started with: the install folder does not move under it.
TEST_F(SettingsTest, TheInstallFolderStaysWhileARunWritesIntoIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  SyncJob writing;
  writing.phase = "Downloading";
  writing.expand = [released]() -> Result<std::vector<SyncJob>> {
    released.wait();
    return std::vector<SyncJob>{};
  };
  ASSERT_TRUE(srv.downloader->runChain({writing}));
  const std::string before = config()["install_dir"];
  const std::string elsewhere = (srv.dir / "elsewhere").string();

  auto r = srv.post("/api/settings", json{{"install_dir", elsewhere}, {"account", "moved"}}.dump());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body),
            (json{{"ok", false},
                  {"error", "A download is running into the current install folder — cancel it or let it finish, then change the folder."}}));
  EXPECT_EQ(config()["install_dir"], before);
  EXPECT_NE(config()["account"], "moved") << "nothing of a refused request is applied";
  // The page sends the folder it already has along with other settings: that is no move.
  ASSERT_EQ(json::parse(srv.post("/api/settings", json{{"install_dir", before + "/"}, {"account", "a"}}.dump()).body)["ok"], true);

  release.set_value();
  ASSERT_TRUE(eventually([&] { return !srv.downloader->running(); }));
  ASSERT_EQ(json::parse(srv.post("/api/settings", json{{"install_dir", elsewhere}}.dump()).body)["ok"], true);
  EXPECT_EQ(config()["install_dir"], elsewhere);
}

// With a developer folder of its own, the live folder may not move into it, around it, or
// onto it through a link.
TEST_F(SettingsTest, TheLiveFolderStaysApartFromTheDeveloperFolder) {
  const fs::path dev = srv.dir / "WoW-dev";
  fs::create_directories(dev / "Data");
  fs::create_directory_symlink(dev / "Data", srv.dir / "dev-data-link");
  srv.cfg->update([&](ConfigData& d) { d.devInstallDir = dev.string(); });
  const std::string before = config()["install_dir"];
  const std::string sentence =
      "the live client's folder and the developer build's folder cannot lie one inside the other — choose two folders side by side";
  for (const fs::path& dir : {dev / "live", fs::path(srv.dir.path()), dev, srv.dir / "dev-data-link"}) {
    auto r = srv.post("/api/settings", json{{"install_dir", dir.string()}}.dump());
    EXPECT_EQ(json::parse(r.body), (json{{"ok", false}, {"error", sentence}})) << dir;
  }
  EXPECT_EQ(config()["install_dir"], before);
  ASSERT_EQ(json::parse(srv.post("/api/settings", json{{"install_dir", (srv.dir / "WoW-live").string()}}.dump()).body)["ok"], true);
}

// The tests run without a keyring: a password to be saved is kept for this run only, and the
// state says so rather than claiming it saved (the keyring side is in the config tests).
TEST_F(SettingsTest, APasswordIsNeverShownAndItsMarkTellsWhereItIsKept) {
  ASSERT_EQ(srv.post("/api/settings", R"({"save_password":true,"password":" secret pw "})").status, 200);
  EXPECT_EQ(config()["password"], "<this run>") << "nothing protected it, so it is not saved";
  EXPECT_EQ(srv.get("/api/state").body.find("secret"), std::string::npos);
  for (const char* mark : {"<this run>", "<saved>"}) {
    ASSERT_EQ(srv.post("/api/settings", json{{"password", mark}, {"account", "a"}}.dump()).status, 200);
    EXPECT_EQ(srv.cfg->currentPassword(), " secret pw ") << mark;  // as typed, not trimmed
  }

  // Turning saving off drops the kept password; a password for this run only is never shown.
  ASSERT_EQ(srv.post("/api/settings", R"({"save_password":false,"password":"session"})").status, 200);
  EXPECT_FALSE(config().contains("password"));
  EXPECT_EQ(srv.cfg->currentPassword(), "session");
}

// The page saves before every sign-in and Play: a save that changes nothing leaves no line.
// What the client check found against one realm's manifest is not shown, nor used before
// Play, once the launcher points at another realm's.
TEST(ManifestAddressTest, AnotherManifestForgetsWhatTheOldOneFound) {
  auto realm = DevRealm::start({});
  ASSERT_TRUE(realm) << realm.error().text();
  RunningServer srv([&](ConfigData& d) { d.manifestUrl = (*realm)->manifestUrl(); });
  std::filesystem::create_directories(srv.dir.path() / "client");
  std::ofstream(srv.dir.path() / "client" / "Wow.exe") << "exe";
  ASSERT_TRUE(srv.clientCheck->verifyClientChecked());
  json st = json::parse(srv.get("/api/state").body);
  ASSERT_TRUE(st.contains("client_check")) << st;
  EXPECT_EQ(st["client_broken"], true);

  auto r = srv.post("/api/settings", R"({"manifest_url": "http://127.0.0.1:9/other/manifest.json"})");
  ASSERT_EQ(r.status, 200) << r.body;
  st = json::parse(srv.get("/api/state").body);
  EXPECT_FALSE(st.contains("client_check")) << st;
  EXPECT_EQ(st["client_broken"], false);
  EXPECT_TRUE(srv.clientCheck->brokenBeforePlay().empty());  // the old list is not used
}

TEST_F(SettingsTest, OnlyAChangeIsLogged) {
  const std::string body = R"({"account":"a","realmlist":"logon.test","parallel":4,"save_password":false})";
  LogMarker first;
  ASSERT_EQ(srv.post("/api/settings", body).status, 200);
  EXPECT_TRUE(first.contains("settings saved"));
  LogMarker again;
  ASSERT_EQ(srv.post("/api/settings", body).status, 200);
  EXPECT_FALSE(again.contains("settings saved"));
  ASSERT_EQ(srv.post("/api/settings", R"({"password":"typed"})").status, 200);
  EXPECT_TRUE(again.contains("settings saved")) << "a new password is a change";
}

TEST_F(SettingsTest, ClientSettingsReplaceTheManagedSet) {
  ASSERT_EQ(srv.post("/api/settings", R"({"client_settings":{"gxWindow":"1","maxFPS":"144"}})").status, 200);
  EXPECT_EQ(config()["client_settings"], json({{"gxWindow", "1"}, {"maxFPS", "144"}}));
  ASSERT_EQ(srv.post("/api/settings", R"({"client_settings":{"gxWindow":"0"}})").status, 200);
  EXPECT_EQ(config()["client_settings"], json({{"gxWindow", "0"}}));
  ASSERT_EQ(srv.post("/api/settings", R"({"client_settings":{}})").status, 200);
  EXPECT_TRUE(config()["client_settings"].is_null());
}

TEST_F(SettingsTest, RefusedRequestsChangeNothing) {
  ASSERT_EQ(srv.post("/api/settings", R"({"account":"before"})").status, 200);
  struct Case {
    std::string body;
    std::string bodyStart;
  };
  const std::vector<Case> cases = {
      {R"({"account":"after","client_settings":{"notAManagedSetting":"1"}})", ""},
      {R"({"account":"after","client_settings":{"gxWindow":"maybe"}})", ""},
      {R"({"account":"after",)", "bad JSON: "},
      {"", "bad JSON: "},
      {"[1,2]", "bad JSON: "},
      {R"({"account":"after","parallel":"4"})", "bad JSON: parallel"},
      {R"({"account":"after","save_password":"yes"})", "bad JSON: save_password"},
      {R"({"account":"after","speed_limit":"2"})", "bad JSON: speed_limit must be a number"},
      {R"({"account":42})", "bad JSON: account"},
  };
  for (const auto& c : cases) {
    auto r = srv.post("/api/settings", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_TRUE(r.body.starts_with(c.bodyStart)) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(config()["account"], "before") << c.body;
  }
}

TEST_F(SettingsTest, UnsavableConfigurationIsReported) {
  std::ofstream(srv.dir.path() / "blocker") << "a file where a folder should be";
  srv.cfg->setPath(srv.dir.path() / "blocker" / "launcher.json");
  auto r = srv.post("/api/settings", R"({"account":"x"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.starts_with("could not save settings: ")) << r.body;
}

TEST_F(SettingsTest, BodiesAreReadThroughTheirLimits) {
  std::string pad(kSmallBodyLimit, 'x');
  // Settings take up to 1 MiB; other actions 64 KiB.
  EXPECT_EQ(srv.post("/api/settings", "{\"pad\":\"" + pad + "\"}").status, 200);
  EXPECT_EQ(srv.post("/api/cancel", "{\"pad\":\"" + pad + "\"}").status, 413);
  EXPECT_EQ(srv.post("/api/settings", "{\"pad\":\"" + std::string(kLargeBodyLimit, 'x') + "\"}").status, 413);
  // The server stays healthy afterwards.
  EXPECT_EQ(srv.get("/api/state").status, 200);
}

// xdg-open stand-in that records what it was asked to open.
class BrowseTest : public SettingsTest {
 protected:
  void SetUp() override {
    bin = srv.dir.path() / "bin";
    record = srv.dir.path() / "opened.txt";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    chmod((bin / "xdg-open").c_str(), 0755);
    oldPath = getenv("PATH");
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

  // The first line the opener wrote, once it is whole: the file exists before the line is in it.
  std::string opened() {
    std::string text;
    eventually([&] {
      text = readText(record);
      return text.find('\n') != std::string::npos;
    });
    std::filesystem::remove(record);
    return text.substr(0, text.find('\n'));
  }

  std::filesystem::path bin, record;
  std::string oldPath;
};

TEST_F(BrowseTest, OpensTheChosenClientFolder) {
  std::string live = srv.cfg->snapshot().installDir;
  ASSERT_EQ(srv.post("/api/browse", R"({"channel":"dev"})").status, 200);
  EXPECT_EQ(opened(), live);  // no separate developer folder: the live one
  EXPECT_TRUE(std::filesystem::is_directory(live));

  std::string dev = (srv.dir.path() / "dev client").string();
  srv.cfg->update([&](ConfigData& d) { d.devInstallDir = " " + dev + " "; });
  ASSERT_EQ(srv.post("/api/browse", R"({"channel":"dev"})").status, 200);
  EXPECT_EQ(opened(), dev);
  ASSERT_EQ(srv.post("/api/browse", "").status, 200);  // an empty body is allowed
  EXPECT_EQ(opened(), srv.cfg->clientDir());

  auto bad = srv.post("/api/browse", "{nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "bad JSON\n");
}

}  // namespace
}  // namespace korval::testkit
