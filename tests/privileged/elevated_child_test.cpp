/*
 * Runs the elevated helper's own code inside the test process, against a made-up account in a
 * scratch folder. Each test builds a ChildFixture with valid settings and a filled cache, spoils
 * or replaces one thing, then calls run(). What the helper did is read from its exit code, its
 * error stream, the record in the state folder and the files left in the cache. The record is
 * parsed with the same decoder the launcher's tests use.
 */
#include "privileged/elevated_child.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "privileged/elevate_platform.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::modeOf;
using testkit::readText;
using testkit::ScratchDir;
using testkit::writeText;

// An account whose application data folder is a scratch folder; the platform's owner check
// and the real cache sweep unless a test replaces them.
struct ChildFixture {
  // The order of the members matters: the paths are built from scratch, and host takes the address
  // of err. As host also captures this, a fixture must stay where it was constructed.
  ScratchDir scratch;
  fs::path appData = scratch / "AppData";
  fs::path state = appData / "Korval";
  fs::path client = scratch / "Client";
  std::ostringstream err;
  ElevatedChildHost host{[this]() -> Result<fs::path> { return appData; },
                         platform::checkOwnedByThisAccount, clearClientCache, &err};

  // Leaves everything in working order: a client, two cache files of 5 and 3 bytes, and settings
  // that point at them.
  ChildFixture() {
    writeText(client / "Wow.exe", "MZ");
    writeText(client / "Cache" / "WDB" / "enUS" / "creaturecache.wdb", "12345");
    writeText(client / "Cache" / "WDB" / "enUS" / "itemcache.wdb", "123");
    settings(json{{"install_dir", client.string()}});
  }
  // Replaces the whole document, so a test must give every key it needs, install_dir included.
  void settings(const json& doc) { writeText(state / "launcher.json", doc.dump()); }
  // The host is passed at each call, so a test can swap one of its functions beforehand.
  int run(std::string_view op = "clearcache") { return runElevatedChild(op, host); }
  std::optional<ElevatedResult> result() {
    return decodeElevatedResult(readText(state / "elevated-result.json"));
  }
};

TEST(ElevatedChild, SweepsTheCacheAndRecordsTheResult) {
  ChildFixture f;
  EXPECT_EQ(f.run(), kElevatedExitOk) << f.err.str();
  auto r = f.result();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  // Two files, and 5 + 3 = 8 bytes.
  EXPECT_EQ(r->sweep, (CacheSweep{2, 8, 0, 0, 0}));
  // Only the owner may read or write the record.
  EXPECT_EQ(modeOf(f.state / "elevated-result.json"), 0600u);
  EXPECT_FALSE(fs::exists(f.client / "Cache" / "WDB" / "enUS" / "itemcache.wdb"));
  EXPECT_TRUE(f.err.str().empty());
}

TEST(ElevatedChild, AnUnknownOperationDoesNothing) {
  ChildFixture f;
  EXPECT_EQ(f.run("format"), kElevatedExitUnknownOp);
  EXPECT_EQ(f.err.str(),
            "korval-launcher: \"format\" is not an operation this launcher will perform with "
            "administrator rights\n");
  // A refused operation leaves no record, so the exit code has to tell the launcher what happened.
  EXPECT_FALSE(fs::exists(f.state / "elevated-result.json"));
  EXPECT_TRUE(fs::exists(f.client / "Cache" / "WDB" / "enUS" / "itemcache.wdb"));
}

TEST(ElevatedChild, SettingsThatCannotBeFoundOrReadStopIt) {
  const struct {
    const char* what;
    std::function<void(ChildFixture&)> arrange;
    // Only the start is compared, because some messages go on with a scratch path that differs
    // from run to run. A missing file is reported by the owner check, which therefore comes before
    // the reading.
    std::string stderrStart;
  } cases[] = {
      {"no application data folder",
       [](ChildFixture& f) { f.host.appDataDir = [] { return Result<fs::path>(fail("no profile")); }; },
       "korval-launcher: cannot locate this account's application data folder: no profile\n"},
      {"no settings file", [](ChildFixture& f) { fs::remove(f.state / "launcher.json"); },
       "korval-launcher: cannot read the owner of "},
      {"not JSON", [](ChildFixture& f) { writeText(f.state / "launcher.json", "{\"install_dir\":"); },
       "korval-launcher: the launcher's settings at "},
      {"install_dir not text", [](ChildFixture& f) { f.settings(json{{"install_dir", 7}}); },
       "korval-launcher: the launcher's settings at "},
  };
  for (const auto& c : cases) {
    ChildFixture f;
    c.arrange(f);
    EXPECT_EQ(f.run(), kElevatedExitNoSettings) << c.what;
    EXPECT_TRUE(f.err.str().starts_with(c.stderrStart)) << c.what << ": " << f.err.str();
    EXPECT_FALSE(fs::exists(f.state / "elevated-result.json")) << c.what;
    EXPECT_TRUE(fs::exists(f.client / "Cache" / "WDB" / "enUS" / "itemcache.wdb")) << c.what;
  }
}

TEST(ElevatedChild, RefusesSettingsOwnedByAnotherAccount) {
  ChildFixture f;
  fs::path settings = f.state / "launcher.json";
  // Giving a file away usually takes root, so an ordinary user's run skips this test.
  if (::chown(settings.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "cannot give a file to another user here";
  EXPECT_EQ(f.run(), kElevatedExitNoSettings);
  EXPECT_EQ(f.err.str(), "korval-launcher: refusing to act on " + settings.string() +
                             ": it is owned by uid 65534, not by this account (uid " +
                             std::to_string(::geteuid()) + ")\n");
  EXPECT_TRUE(fs::exists(f.client / "Cache" / "WDB" / "enUS" / "itemcache.wdb"));
}

TEST(ElevatedChild, ReportsWhatTheSweepCouldNotDo) {
  // The first row has both 2 refused and 1 failed, and the refusal is the one reported; failed
  // files are named only when none was refused.
  const struct {
    CacheSweep sweep;
    int exit;
    std::string error;
  } cases[] = {
      {{1, 10, 0, 2, 1}, kElevatedExitFailed, "2 file(s) were still refused with administrator rights"},
      {{1, 10, 0, 0, 3}, kElevatedExitFailed, "3 file(s) could not be removed"},
      {{1, 10, 2, 0, 0}, kElevatedExitOk, ""},  // files in use do not make it fail
  };
  for (const auto& c : cases) {
    ChildFixture f;
    // Replaces the real sweep, so the counts are exact and no file has to be made undeletable.
    f.host.clearCache = [&](const Config&) -> Result<CacheSweep> { return c.sweep; };
    EXPECT_EQ(f.run(), c.exit) << c.error;
    auto r = f.result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, c.exit == kElevatedExitOk);
    EXPECT_EQ(r->error, c.error);
    EXPECT_EQ(r->sweep, c.sweep);
  }
}

TEST(ElevatedChild, NeverSweepsOutsideAClientFolder) {
  {
    ChildFixture f;
    f.settings(json{{"install_dir", "Games/WoW"}});
    // Unlike unreadable settings, a bad folder is recorded: the state folder is known by then, so
    // the launcher can be told the reason. No sweep was begun, hence no counts.
    EXPECT_EQ(f.run(), kElevatedExitFailed);
    auto r = f.result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, "the configured install folder \"Games/WoW\" is not an absolute path");
    EXPECT_FALSE(r->sweep);
  }
  {
    // A cache folder that is a link: with administrator rights the sweep would empty its target.
    ChildFixture f;
    writeText(f.scratch / "System" / "kernel.dll", "keep");
    // The real folder has to go first, since a link cannot be created over an existing name.
    fs::remove_all(f.client / "Cache" / "WDB");
    fs::create_directory_symlink(f.scratch / "System", f.client / "Cache" / "WDB");
    EXPECT_EQ(f.run(), kElevatedExitFailed);
    auto r = f.result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, (f.client / "Cache" / "WDB").string() +
                            " is not a plain folder, so the launcher will not clear it with "
                            "administrator rights");
    EXPECT_TRUE(fs::exists(f.scratch / "System" / "kernel.dll"));
  }
}

TEST(ElevatedChild, FollowsTheDeveloperChannelsFolder) {
  ChildFixture f;
  fs::path dev = f.scratch / "Dev";
  writeText(dev / "Wow.exe", "MZ");
  writeText(dev / "Cache" / "WDB" / "x.wdb", "1");
  // Both folders are valid clients, so only the channel decides which cache is emptied; the other
  // one must keep its files.
  f.settings(json{{"install_dir", f.client.string()}, {"channel", "dev"}, {"dev_install_dir", dev.string()}});
  EXPECT_EQ(f.run(), kElevatedExitOk) << f.err.str();
  EXPECT_FALSE(fs::exists(dev / "Cache" / "WDB" / "x.wdb"));
  EXPECT_TRUE(fs::exists(f.client / "Cache" / "WDB" / "enUS" / "itemcache.wdb"));
}

TEST(ElevatedChild, AResultThatCannotBeRecordedFails) {
  ChildFixture f;
  // The record is first written under this temporary name, so a folder there blocks it. The run
  // must then fail even though nothing hindered the sweep.
  fs::create_directories(f.state / "elevated-result.json.tmp");  // cannot be opened as a file
  EXPECT_EQ(f.run(), kElevatedExitFailed);
  EXPECT_TRUE(f.err.str().starts_with("korval-launcher: cannot record the result: ")) << f.err.str();
}

TEST(ElevatedChild, ALinkAtTheResultsTemporaryNameIsNotWrittenThrough) {
  ChildFixture f;
  writeText(f.scratch / "boot.ini", "keep");
  // Opening this name for writing in the usual way would follow the link and overwrite boot.ini.
  // The record must still arrive under its final name while the link's target keeps its content.
  fs::create_symlink(f.scratch / "boot.ini", f.state / "elevated-result.json.tmp");
  EXPECT_EQ(f.run(), kElevatedExitOk) << f.err.str();
  EXPECT_EQ(readText(f.scratch / "boot.ini"), "keep");
  EXPECT_TRUE(f.result());
}

}  // namespace
}  // namespace korval
