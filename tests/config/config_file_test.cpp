// launcher.json: the exact form written, tolerant and safe reading, defaults, corrections and
// migrations, the one-time move from beside the executable, and saves that survive a kill.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "base/json.h"
#include "base/text.h"
#include "build_settings.h"
#include "config/config.h"
#include "app/core_support.h"
#include "config/state_dirs.h"

namespace korval {
namespace {

using testkit::fixtureText;
using testkit::LogMarker;
using testkit::ScratchDir;

// Writes settings as raw JSON text or as hand-built ConfigData, runs them through Config::save,
// loadConfigFrom or configPath, and compares the resulting file, snapshot and log lines. fullData
// and minimalData must match the two stored fixtures, since the exact-text test compares their
// saved form byte for byte. Where log lines matter, a LogMarker is made just before the call under
// test, so that earlier lines do not count. The folder tests change environment variables for the
// whole process and put them back. The last test forks a child that saves in a loop and kills it,
// to check that the file on disk stays whole.
ConfigData fullData() {
  ConfigData d;
  d.manifestUrl = "https://realm.test/downloads/manifest.json";
  d.channel = "dev";
  d.devRenderer = "dxvk";
  d.rendererRollback = RendererRecord{"renderer-backup/1", "aa11", "default"};
  d.rendererPin = RendererRecord{"", "bb22", "dxvk"};
  d.devManifestUrl = "https://realm.test/downloads/manifest-dev.json";
  d.devInstallDir = "/games/WoW-dev";
  d.channelPaths = {"Data/patch-4.MPQ", "Wow.exe"};
  d.installDir = "/games/WoW";
  d.realmlist = "logon.realm.test";
  d.account = "Player";
  d.addonManifestUrl = "https://realm.test/addons/manifest.json";
  d.crashUrl = "https://realm.test/crash";
  d.crashToken = "t0k3n";
  d.pushUrl = "https://push.realm.test/launcher,launcher-dev/sse";
  d.packIndexUrl = "https://realm.test/downloads/packs/index.json";
  d.enabledPacks = {"hd-textures", "music"};
  d.clientSettings = {{"gxResolution", "1920x1080"}, {"farclip", "777"}, {"Gamma", "1.2"}};
  d.parallel = 6;
  d.connections = 40;
  d.deliveredOptional = {"Interface/AddOns/Foo/Foo.toc"};
  d.outsideHosts = {"check.example:443"};
  return d;
}

// Starts from fullData, so the addresses, the realmlist and the install folder stay set. The
// limits 4 and 32 are the values a load fills in when the keys are missing, which lets this record
// pass through a load and a save unchanged.
ConfigData minimalData() {
  ConfigData d = fullData();
  d.channel.clear();
  d.devRenderer.clear();
  d.rendererRollback.reset();
  d.rendererPin.reset();
  d.devManifestUrl.clear();
  d.devInstallDir.clear();
  d.channelPaths.clear();
  d.account.clear();
  d.crashToken.clear();
  d.enabledPacks.clear();
  d.clientSettings.clear();
  d.parallel = 4;
  d.connections = 32;
  d.deliveredOptional.clear();
  d.outsideHosts = ConfigData::defaultOutsideHosts();
  return d;
}

// Builds the Config without reading the path, so whatever is on disk there plays no part until
// save() replaces it.
std::unique_ptr<Config> configAt(const fs::path& path, ConfigData d) {
  auto cfg = std::make_unique<Config>();
  cfg->setPath(path);
  cfg->replaceData(std::move(d));
  return cfg;
}

std::string defaultInstallDir() { return defaultClientDir().string(); }

// ---- the written form ----------------------------------------------------------------------

TEST(ConfigSave, WritesKeysInTableOrderAndLeavesOutEmptyOptionalOnes) {
  struct Case {
    const char* fixture;
    ConfigData data;
  } cases[] = {{"config/launcher-full.json", fullData()},
               {"config/launcher-minimal.json", minimalData()}};
  for (auto& c : cases) {
    ScratchDir s;
    fs::path path = s / "launcher.json";
    auto cfg = configAt(path, c.data);
    ASSERT_TRUE(cfg->save());
    EXPECT_EQ(testkit::readText(path), fixtureText(c.fixture)) << c.fixture;
    // The record can hold an account name, a password and a crash token, so only the owner may
    // read the file.
    EXPECT_EQ(testkit::modeOf(path), 0600u);
    // A save writes through this temporary name, and a successful one must leave nothing behind
    // under it.
    EXPECT_FALSE(fs::exists(s / "launcher.json.tmp"));
  }
}

TEST(ConfigSave, LoadingAFileAndSavingItGivesTheSameText) {
  for (const char* name : {"config/launcher-full.json", "config/launcher-minimal.json"}) {
    ScratchDir s;
    fs::path path = s / "launcher.json";
    testkit::writeText(path, fixtureText(name));
    LogMarker log;
    auto cfg = loadConfigFrom(path);
    // The streamed message is evaluated only when the expectation fails, so [0] is not applied to
    // an empty list on the passing path.
    EXPECT_TRUE(log.since().empty()) << name << ": " << log.since()[0];
    ASSERT_TRUE(cfg->save());
    EXPECT_EQ(testkit::readText(path), fixtureText(name)) << name;
  }
}

TEST(ConfigSave, AFailedSaveLeavesThePreviousFileIntact) {
  ScratchDir s;
  fs::path path = s / "launcher.json";
  testkit::writeText(path, fixtureText("config/launcher-full.json"));
  auto cfg = loadConfigFrom(path);
  cfg->update([](ConfigData& d) { d.account = "Changed"; });
  fs::create_directory(s / "launcher.json.tmp");  // the temporary name cannot be written
  auto st = cfg->save();
  ASSERT_FALSE(st);
  // The error has to name the file that could not be written, which is the temporary one and not
  // launcher.json.
  EXPECT_NE(st.error().text().find("launcher.json.tmp"), std::string::npos) << st.error().text();
  // The changed account exists only in memory: the save fails at the temporary file, before
  // anything touches the real one.
  EXPECT_EQ(testkit::readText(path), fixtureText("config/launcher-full.json"));
}

// ---- tolerant reading ----------------------------------------------------------------------

// The full fixture with one key's value replaced.
std::string fullWith(const std::string& key, const json& value) {
  // Assigning through doc[key] also adds a key the fixture does not have, so cases are not limited
  // to keys present in it.
  json doc = json::parse(fixtureText("config/launcher-full.json"));
  doc[key] = value;
  return doc.dump(2);
}

// A value of the wrong type is treated as if the key were absent, after which the usual defaults
// apply: manifest_url gets its default address, while channel has none and stays empty. The
// fixture stores parallel 6 and connections 40, so a result of 4 or 32 shows the default and not a
// leftover. 99999999999 does not fit an int and gives 4; had it been cut to the limit it would
// have given 16. Lists and maps lose only their bad elements.
TEST(ConfigLoad, AWrongTypedKeyStaysEmptyAndTheOthersAreTaken) {
  struct Case {
    std::string key;
    json value;
    std::function<void(const ConfigData&)> check;
  } cases[] = {
      {"manifest_url", 5, [](auto& d) { EXPECT_EQ(d.manifestUrl, defaultManifestURL()); }},
      {"channel", true, [](auto& d) { EXPECT_EQ(d.channel, ""); }},
      {"install_dir", json::array({"/x"}), [](auto& d) { EXPECT_EQ(d.installDir, defaultInstallDir()); }},
      {"renderer_rollback", "x", [](auto& d) { EXPECT_FALSE(d.rendererRollback); }},
      {"renderer_pin", {{"sha256", 5}, {"choice", "dxvk"}},
       [](auto& d) {
         // One bad field does not discard the whole record. The assertion guards the dereferences
         // below it; on failure it leaves this lambda only, and the loop goes on.
         ASSERT_TRUE(d.rendererPin);
         EXPECT_EQ(d.rendererPin->choice, "dxvk");
         EXPECT_EQ(d.rendererPin->sha256, "");
       }},
      {"channel_paths", {{"a", 1}}, [](auto& d) { EXPECT_TRUE(d.channelPaths.empty()); }},
      {"enabled_packs", json::array({"a", 5, "b"}),
       [](auto& d) { EXPECT_EQ(d.enabledPacks, (std::vector<std::string>{"a", "b"})); }},
      {"client_settings", {{"Gamma", 1}, {"farclip", "777"}},
       [](auto& d) { EXPECT_EQ(d.clientSettings, (std::map<std::string, std::string>{{"farclip", "777"}})); }},
      {"save_password", "true", [](auto& d) { EXPECT_FALSE(d.savePassword); }},
      {"parallel", "8", [](auto& d) { EXPECT_EQ(d.parallel, 4); }},
      {"parallel", 4.5, [](auto& d) { EXPECT_EQ(d.parallel, 4); }},
      {"parallel", 99999999999LL, [](auto& d) { EXPECT_EQ(d.parallel, 4); }},
      {"connections", 1e300, [](auto& d) { EXPECT_EQ(d.connections, 32); }},
      {"connections", -99999999999LL, [](auto& d) { EXPECT_EQ(d.connections, 32); }},
      {"speed_limit", "2", [](auto& d) { EXPECT_EQ(d.speedLimit, 0); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value.dump());
    ScratchDir s;
    fs::path path = s / "launcher.json";
    // Kept so that the copy set aside can be compared with the exact text that was loaded.
    std::string original = fullWith(c.key, c.value);
    testkit::writeText(path, original);
    LogMarker log;
    auto d = loadConfigFrom(path)->snapshot();
    c.check(d);
    EXPECT_EQ(d.account, "Player");  // the rest is still taken
    EXPECT_EQ(d.realmlist, "logon.realm.test");
    ASSERT_FALSE(log.since().empty());
    // The message names the offending key in quotes. Only the first log line is checked, so
    // further lines are allowed.
    EXPECT_TRUE(log.since()[0].starts_with("launcher.json is unreadable (\"" + c.key + "\""))
        << log.since()[0];
    EXPECT_TRUE(log.since()[0].ends_with(") — starting from defaults"));
    EXPECT_EQ(testkit::readText(s / "launcher.json.unreadable"), original)
        << "what could not be read is kept";
  }
}

TEST(ConfigLoad, ADamagedFileStartsFromDefaultsAndIsKeptAside) {
  // 200,000 nested lists in 400,000 characters: a parser that recurses without a depth limit would
  // run out of stack here instead of returning an error.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // This is valid JSON with a string of 17 * 1,048,576 = 17,825,792 characters, so it is the size
  // alone that makes the load refuse it. The empty account checked below proves the value was not
  // taken.
  std::string large = "{\"account\": \"" + std::string(17u << 20, 'x') + "\"}";
  // The list and the text are valid JSON too, but their root is not an object. The binary body
  // passes its length, 4, because a plain C string would end at the zero byte.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {{"truncated", "{\"account\": \"Play"},
               {"not JSON", "account=Player"},
               {"empty", ""},
               {"a list", "[1, 2]"},
               {"text", "\"Player\""},
               {"deeply nested", deep},
               {"larger than any settings file", large},
               {"binary", std::string("\xff\xfe\0\x01", 4)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir s;
    fs::path path = s / "launcher.json";
    testkit::writeText(path, c.body);
    LogMarker log;
    auto cfg = loadConfigFrom(path);
    auto d = cfg->snapshot();
    EXPECT_EQ(d.account, "");
    EXPECT_EQ(d.installDir, defaultInstallDir());
    EXPECT_EQ(d.parallel, 4);
    ASSERT_FALSE(log.since().empty());
    EXPECT_TRUE(log.since()[0].starts_with("launcher.json is unreadable (")) << log.since()[0];
    // Comparing sizes instead of contents keeps a failure from printing the 17 MiB body.
    EXPECT_EQ(testkit::readText(s / "launcher.json.unreadable").size(), c.body.size());
    // A damaged file must not block later saves: the next one puts a readable object back under
    // the original name.
    ASSERT_TRUE(cfg->save());
    EXPECT_TRUE(json::parse(testkit::readText(path)).is_object());
  }
}

TEST(ConfigLoad, AFolderInPlaceOfTheFileIsMovedAsideAndTheSaveSucceeds) {
  ScratchDir s;
  fs::path path = s / "launcher.json";
  // The inner folder makes this one non-empty, and finding it under the new name shows that the
  // whole tree was moved. If the folder stayed in place, a file could not be renamed over it and
  // the save would fail.
  fs::create_directories(path / "inside");
  LogMarker log;
  auto cfg = loadConfigFrom(path);
  EXPECT_TRUE(log.contains("launcher.json is unreadable ("));
  EXPECT_TRUE(fs::is_directory(s / "launcher.json.unreadable" / "inside"));
  EXPECT_TRUE(cfg->save());
}

// A first start is not an error, so there is no log line and nothing is set aside.
TEST(ConfigLoad, AMissingFileIsNotReported) {
  ScratchDir s;
  LogMarker log;
  auto cfg = loadConfigFrom(s / "launcher.json");
  EXPECT_TRUE(log.since().empty());
  // The path is remembered although nothing was read, so the first save knows where to write.
  EXPECT_EQ(cfg->path(), s / "launcher.json");
  EXPECT_FALSE(fs::exists(s / "launcher.json.unreadable"));
}

TEST(ConfigLoad, FillsDefaultsAndCorrectsLimits) {
  ScratchDir s;
  fs::path path = s / "launcher.json";
  testkit::writeText(path, "{}");
  auto d = loadConfigFrom(path)->snapshot();
  std::string realm = build::kRealmHost;
  EXPECT_EQ(d.manifestUrl, "https://" + realm + "/downloads/manifest.json");
  EXPECT_EQ(d.addonManifestUrl, "https://" + realm + "/addons/manifest.json");
  EXPECT_EQ(d.crashUrl, "https://" + realm + "/crash");
  EXPECT_EQ(d.packIndexUrl, "https://" + realm + "/downloads/packs/index.json");
  EXPECT_EQ(d.pushUrl, std::string("https://") + build::kPushHost + "/launcher,launcher-dev/sse");
  EXPECT_EQ(d.realmlist, realm);
  EXPECT_EQ(d.installDir, defaultInstallDir());
  EXPECT_EQ(d.devManifestUrl, "") << "derived when used, not stored";
  EXPECT_EQ(d.parallel, 4);
  EXPECT_EQ(d.connections, 32);

  // Zero and negative values take the default, while values above the maximum are cut to it. So 0
  // and 100 become 4 and 48, and 17 and 49 become 16 and 48. INT_MAX still fits an int and is cut
  // to 16, unlike the larger number in the wrong-type test, which counts as unreadable and gives
  // 4.
  struct Limits {
    int parallel, connections, wantParallel, wantConnections;
  } limits[] = {{0, 100, 4, 48}, {-3, 0, 4, 32}, {1, 1, 1, 1},   {16, 48, 16, 48},
                {17, 49, 16, 48}, {INT_MAX, -1, 16, 32}};
  for (const auto& l : limits) {
    testkit::writeText(path, json{{"parallel", l.parallel}, {"connections", l.connections}}.dump());
    d = loadConfigFrom(path)->snapshot();
    EXPECT_EQ(d.parallel, l.wantParallel) << l.parallel;
    EXPECT_EQ(d.connections, l.wantConnections) << l.connections;
  }
  // A speed limit the page could not have set is none.
  for (auto [stored, kept] : {std::pair{2.5, 2.5}, {0.0, 0.0}, {0.05, 0.0}, {-1.0, 0.0}, {1e9, 0.0}}) {
    // Out-of-range speeds are dropped to 0, not moved to the nearest limit as parallel and
    // connections are: 0.05 and 1e9 both end as 0. The kept value 2.5 has an exact binary form, so
    // comparing with equality is sound.
    testkit::writeText(path, json{{"speed_limit", stored}}.dump());
    EXPECT_EQ(loadConfigFrom(path)->snapshot().speedLimit, kept) << stored;
  }

  // Only exactly empty values take the default; spaces are a value.
  testkit::writeText(path, R"({"realmlist": "  ", "install_dir": " "})");
  d = loadConfigFrom(path)->snapshot();
  EXPECT_EQ(d.realmlist, "  ");
  // The load keeps a blank folder, but Config::clientPath later treats it as none configured and
  // returns an error.
  EXPECT_EQ(d.installDir, " ");
}

// An address moves only when both its host and its path are recognised. The scheme, a port, letter
// case and surrounding spaces do not matter, as the second case shows with all of them changed.
// The retired host with another path is kept, and so is text that merely contains the host but is
// no URL.
TEST(ConfigLoad, MovesRetiredPrivateNetworkAddressesToTheDefaults) {
  std::string host = build::kRetiredHost, addr = build::kRetiredAddr;
  struct Case {
    std::string key, value, want;
    bool logged;
  } cases[] = {
      {"manifest_url", "https://" + host + "/downloads/manifest.json", defaultManifestURL(), true},
      {"manifest_url", "  http://" + toUpperAscii(host) + ":8080/downloads/manifest.json ",
       defaultManifestURL(), true},
      {"addon_manifest_url", "http://" + addr + "/addons/manifest.json", defaultAddonManifestURL(), true},
      {"pack_index_url", "http://" + addr + ":80/downloads/packs/index.json", defaultPackIndexURL(), true},
      {"manifest_url", "https://" + host + "/other/manifest.json",
       "https://" + host + "/other/manifest.json", false},
      {"manifest_url", "https://elsewhere.test/downloads/manifest.json",
       "https://elsewhere.test/downloads/manifest.json", false},
      {"manifest_url", "not a url " + host, "not a url " + host, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    ScratchDir s;
    testkit::writeText(s / "launcher.json", json{{c.key, c.value}}.dump());
    LogMarker log;
    // Loads, saves and reads back, so the check covers what reaches the disk and not just the
    // value in memory.
    json saved = json::parse([&] {
      auto cfg = loadConfigFrom(s / "launcher.json");
      EXPECT_TRUE(cfg->save());
      return testkit::readText(s / "launcher.json");
    }());
    EXPECT_EQ(saved[c.key], c.want);
    // The log shows the old address trimmed but otherwise as stored, with its upper case and port.
    // The comparison covers the whole list, so a second line would fail it.
    if (c.logged)
      EXPECT_EQ(log.since(), (std::vector<std::string>{"realm moved: " + trimSpace(c.value) +
                                                       " -> " + c.want}));
    else
      EXPECT_TRUE(log.since().empty());
  }

  // The realmlist is a bare host, matched without regard to case or a trailing space. Its log line
  // quotes the stored text untrimmed, unlike the line for a URL.
  for (std::string retired : {host, toUpperAscii(addr) + " "}) {
    ScratchDir s;
    testkit::writeText(s / "launcher.json", json{{"realmlist", retired}}.dump());
    LogMarker log;
    EXPECT_EQ(loadConfigFrom(s / "launcher.json")->snapshot().realmlist, build::kRealmHost);
    EXPECT_EQ(log.since(), (std::vector<std::string>{"realm moved: realmlist " + retired + " -> " +
                                                     build::kRealmHost}));
  }
}

// ---- where the file lives ------------------------------------------------------------------

TEST(ConfigPath, MovesTheFileBesideTheExecutableOnceAndQuietlyAfterwards) {
  ScratchDir s;
  fs::path exe = s / "bin", state = s / "local";
  testkit::writeText(exe / "launcher.json", fixtureText("config/launcher-full.json"));

  LogMarker first;
  // configPath does more than compute a path: it also moves the old file, so the checks below look
  // at the disk after this one call.
  fs::path path = configPath(exe, state);
  EXPECT_EQ(path, state / "Korval" / "launcher.json");
  EXPECT_EQ(testkit::readText(path), fixtureText("config/launcher-full.json"));
  EXPECT_EQ(testkit::modeOf(path), 0600u);
  EXPECT_FALSE(fs::exists(exe / "launcher.json"));
  // The old file is renamed, not deleted, so its contents remain while the name launcher.json is
  // free.
  EXPECT_TRUE(fs::exists(exe / "launcher.json.migrated"));
  EXPECT_EQ(first.since(), (std::vector<std::string>{"settings moved to " + path.string() +
                                                     " so they follow you rather than the exe"}));

  // A new file beside the executable (an old copy unpacked again) does not replace it.
  testkit::writeText(exe / "launcher.json", "{}");
  LogMarker second;
  // Once the state folder has a settings file, that one wins, and the file beside the executable
  // is neither read nor reported.
  EXPECT_EQ(configPath(exe, state), path);
  EXPECT_TRUE(second.since().empty());
  EXPECT_EQ(testkit::readText(path), fixtureText("config/launcher-full.json"));
}

TEST(ConfigPath, FallsBackBesideTheExecutableOnlyWhenThereIsNoStateFolder) {
  ScratchDir s;
  fs::path exe = s / "bin";
  fs::create_directories(exe);
  EXPECT_EQ(configPath(exe, std::unexpected(Error("no home"))), exe / "launcher.json");

  // A regular file stands where the folder should be, so the Korval folder cannot be created
  // inside it. That counts the same as having no state folder.
  testkit::writeText(s / "blocked", "a file where the state folder would go");
  EXPECT_EQ(configPath(exe, s / "blocked"), exe / "launcher.json");

  // No old file: the new location, created for the first save.
  LogMarker log;
  EXPECT_EQ(configPath(exe, s / "local"), s / "local" / "Korval" / "launcher.json");
  EXPECT_TRUE(fs::is_directory(s / "local" / "Korval"));
  EXPECT_TRUE(log.since().empty());
}

// Runs fn with the environment variables set (nullptr: unset), then puts them back.
template <class Fn>
auto withEnv(const std::map<std::string, const char*>& env, Fn fn) {
  // An optional separates a variable that was unset from one set to empty text, so that each is
  // restored as it was.
  std::map<std::string, std::optional<std::string>> saved;
  for (const auto& [k, v] : env) {
    // The old value is copied into a string before setenv runs, because changing the environment
    // may invalidate the pointer getenv returned.
    const char* old = std::getenv(k.c_str());
    saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
    v ? ::setenv(k.c_str(), v, 1) : ::unsetenv(k.c_str());
  }
  // fn must finish, and return a value of its own, before the variables are put back. A snapshot
  // or a path string does; something that reads the environment later would see the restored
  // values.
  auto result = fn();
  for (const auto& [k, v] : saved) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  return result;
}

TEST(UserStateDir, PrefersLocalAppDataThenXdgThenHome) {
  auto with = [](std::map<std::string, const char*> env) {
    return withEnv(env, [] {
      auto dir = userStateDir();
      // An error becomes plain text so that both outcomes compare as strings.
      return dir ? dir->string() : std::string("error");
    });
  };
  EXPECT_EQ(with({{"LOCALAPPDATA", "/la"}, {"XDG_CONFIG_HOME", "/xdg"}}), "/la");
  // An empty variable counts as unset, so the search moves on to XDG_CONFIG_HOME.
  EXPECT_EQ(with({{"LOCALAPPDATA", ""}, {"XDG_CONFIG_HOME", "/xdg"}}), "/xdg");
  // A relative XDG_CONFIG_HOME is passed over, since it would depend on the current directory;
  // HOME plus .config is used instead.
  EXPECT_EQ(with({{"LOCALAPPDATA", nullptr}, {"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}),
            "/h/.config");
  EXPECT_EQ(with({{"LOCALAPPDATA", nullptr}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", "/h"}}),
            "/h/.config");
}

// An installed launcher lives in /usr/bin or /opt: the client must not default to a folder
// beside it, where the player may not write.
TEST(DefaultClientDir, IsInThePlayersDataFolderNotBesideTheExecutable) {
  auto with = [](std::map<std::string, const char*> env) {
    return withEnv(env, [] { return defaultClientDir().string(); });
  };
  EXPECT_EQ(with({{"XDG_DATA_HOME", "/data"}, {"HOME", "/h"}}), "/data/Korval/WoW");
  EXPECT_EQ(with({{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}), "/h/.local/share/Korval/WoW");
  EXPECT_EQ(with({{"XDG_DATA_HOME", nullptr}, {"HOME", "/h"}}), "/h/.local/share/Korval/WoW");

  ScratchDir s;
  fs::path path = s / "launcher.json";
  testkit::writeText(path, "{}");
  // The load has to run inside withEnv, because that is when the missing install_dir is filled in
  // from the environment.
  auto fresh = withEnv({{"XDG_DATA_HOME", "/data"}}, [&] { return loadConfigFrom(path)->snapshot(); });
  EXPECT_EQ(fresh.installDir, "/data/Korval/WoW");
  EXPECT_FALSE(fresh.installDir.starts_with(exeDir().string()));

  testkit::writeText(path, json{{"install_dir", "/opt/korval/WoW"}}.dump());
  auto configured = withEnv({{"XDG_DATA_HOME", "/data"}}, [&] { return loadConfigFrom(path)->snapshot(); });
  EXPECT_EQ(configured.installDir, "/opt/korval/WoW") << "a configured folder is never changed";
}

// ---- saves that survive a kill -------------------------------------------------------------

TEST(ConfigSave, AKillDuringASaveLeavesTheOldOrTheNewFileComplete) {
  ScratchDir s;
  fs::path path = s / "launcher.json";
  // Two versions of clearly different size, so a torn write would show.
  ConfigData small = minimalData(), big = fullData();
  small.account = "small";
  big.account = "big";
  // Together with the one entry from fullData this makes 3,001, the count checked after each kill.
  for (int i = 0; i < 3000; ++i) big.deliveredOptional.push_back("Data/optional/file-" + std::to_string(i));
  // Puts a complete file in place before the first round, so there is a valid version to find even
  // if a kill comes before any further save gets through.
  ASSERT_TRUE(configAt(path, small)->save());

  // The fixed seed repeats the same delays, from 0 to 19,999 microseconds, on each run. Scheduling
  // still varies, so the kill does not land at the same point.
  std::mt19937 rng(7);
  std::set<std::string> seen;
  for (int round = 0; round < 25; ++round) {
    // The kill lands at a random moment after the child is saving in a loop, however slowly
    // it starts (a sanitizer build takes much longer to get there).
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      auto cfg = configAt(path, small);
      // The loop has no exit: the child must not return into the test framework, and it ends only
      // by the parent's kill. flip starts false, so the first pass saves the small version and the
      // second the big one, and only then is the byte sent.
      for (bool flip = false, told = false;; flip = !flip) {
        cfg->replaceData(flip ? big : small);
        (void)cfg->save();
        if (flip && !told) told = ::write(started[1], "s", 1) == 1;
      }
    }
    ::close(started[1]);
    char byte;
    // The parent has closed its own writing end, so if the child dies read returns 0 and the test
    // fails instead of waiting forever.
    ASSERT_EQ(::read(started[0], &byte, 1), 1) << "the saving child died before its first save";
    ::close(started[0]);
    ::usleep(rng() % 20000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    // waitpid has returned by now, so the child is gone and cannot change the file while it is
    // read.
    auto doc = parseJSON(testkit::readText(path));
    ASSERT_TRUE(doc) << "round " << round << ": " << doc.error().text();
    std::string account = (*doc)["account"];
    ASSERT_TRUE(account == "small" || account == "big") << account;
    // Ties the list to the account from the same version, so a mix of the two would fail even if
    // it parsed. For the small version a missing key and an empty list both give size 0.
    EXPECT_EQ((*doc)["delivered_optional"].size(), account == "big" ? 3001u : 0u);
    seen.insert(account);
  }
  // The file starts as the small version, so without this check the rounds could pass on that
  // first file alone.
  EXPECT_TRUE(seen.contains("big")) << "the saves never got through: the test shows nothing";
  // Whatever a kill left behind, the next save works.
  EXPECT_TRUE(configAt(path, small)->save());
  EXPECT_EQ(json::parse(testkit::readText(path))["account"], "small");
}

}  // namespace
}  // namespace korval
