// `korval-launcher -sync` as a player runs it: the built executable against the test realm,
// with its configuration in a scratch per-user folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "support/child_process.h"
#include "support/realm_fixture.h"
#include "sync/chunked.h"
#include "sync/chunkresume.h"
#include "sync/rate_limiter.h"
#include "sync/sync_support.h"

using namespace korval;
using namespace korval::testkit;
using namespace std::chrono_literals;

namespace {

// Runs the launcher as a child process, so a test can judge it only by its exit status, its two
// output streams and the files it leaves. Derived fixtures override realmOptions() to get another
// realm and keep the configuration and helpers.
class HeadlessSyncTest : public testkit::RealmTest {
 protected:
  testkit::DevRealmOptions realmOptions() const override { return {.clientSize = 96 << 20}; }

  // The base SetUp comes first because the configuration needs realm->manifestUrl(). The client
  // folder is only named here, not created, so a plain test begins with nothing installed.
  void SetUp() override {
    RealmTest::SetUp();
    client = home.path() / "WoW";
    ordered_json cfg = {{"manifest_url", realm->manifestUrl()},
                        {"install_dir", client.string()},
                        {"realmlist", "logon.test"}};
    writeText(home.path() / "Korval" / "launcher.json", dumpJSON(cfg));
  }

  std::vector<std::string> command(bool repair = false, std::vector<std::string> more = {}) const {
    std::vector<std::string> argv = {(fs::path(KORVAL_BINARY_DIR) / "korval-launcher").string(), "-sync"};
    if (repair) argv.push_back("-repair");
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }
  // LOCALAPPDATA has to name the folder under which SetUp wrote Korval/launcher.json, or the child
  // would not find this configuration. The empty display variables keep it from reaching an X11 or
  // Wayland desktop on the machine that runs the tests.
  std::map<std::string, std::string> env() const {
    return {{"LOCALAPPDATA", home.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  }
  testkit::ProgramRun sync(bool repair = false) {
    return testkit::runProgram(command(repair), {.env = env(), .timeout = 120s});
  }
  // Compares in one direction, from the realm's files to the client's. Files found only in the
  // client do not make it false, so leftovers need checks of their own.
  bool clientMatches() const {
    for (auto it = fs::recursive_directory_iterator(realm->clientDir()); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file()) continue;
      auto rel = fs::relative(it->path(), realm->clientDir());
      if (readText(client / rel) != readText(it->path())) return false;
    }
    return true;
  }

  ScratchDir home;
  fs::path client;
};

// Empty lines are dropped, so the newline that ends the output adds no element and back() is the
// last line printed.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (auto& l : split(text, '\n'))
    if (!l.empty()) out.push_back(l);
  return out;
}

TEST_F(HeadlessSyncTest, SyncsTheClientPrintsProgressAndWritesTheRealmList) {
  auto run = sync();
  ASSERT_EQ(run.status, 0) << run.err;
  auto out = linesOf(run.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out.back(), "done");
  // The 20 characters of the phase are filled up to 28, then come a space and the percentage,
  // right-aligned in three places. The line ends in two spaces because there is no rate to show
  // yet.
  EXPECT_EQ(out.front(), "Checking for updates           0%  0/0 files  ");
  // Phase padded to 28, percentage in three places, files, the rate in human form, and the
  // time left once it is known.
  std::regex line(R"((.{28,}) ([ \d]{2}\d)%  (\d+)/(\d+) files  (\d+\.\d (B|KB|MB|GB)/s)?(  (a few seconds|about \S+) left)?)");
  // Stops before the last line, since "done" has no columns to match.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    EXPECT_TRUE(std::regex_match(out[i], line)) << out[i];
    if (i > 0) {
      EXPECT_NE(out[i], out[i - 1]);  // only changes are printed
    }
  }
  EXPECT_TRUE(out[out.size() - 2].starts_with("Ready to play                100%  17/17 files  "))
      << out[out.size() - 2];
  EXPECT_TRUE(clientMatches());
  EXPECT_EQ(readText(client / "Data" / "enUS" / "realmlist.wtf"), "set realmlist logon.test\r\n");
  EXPECT_TRUE(present(client / "WTF" / "Config.wtf"));
  EXPECT_NE(run.err.find("update finished in "), std::string::npos);

  // Again with -repair: every file hashed, nothing to fetch.
  auto repair = sync(true);
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.err.find("checked 17 files — everything matches the realm"), std::string::npos);
  EXPECT_NE(repair.err.find("repair finished in "), std::string::npos);
  EXPECT_EQ(linesOf(repair.out).back(), "done");
}

TEST_F(HeadlessSyncTest, ARunErrorEndsWithStatusOneAndNoDone) {
  ASSERT_TRUE(realm->putDocument("/downloads/manifest.json", "not here", 404));
  auto run = sync();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("error: update server returned HTTP 404\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("done"), std::string::npos);
}

// The server is slowed, the child is killed in the middle of a file, and the bytes a second run
// fetches are held against what the first run's record still lacked.
TEST_F(HeadlessSyncTest, AKilledRunLeavesNothingHalfWrittenAndTheNextOneResumes) {
  ASSERT_TRUE(realm->addFault({{"kind", "rate"}, {"value", 3 << 20}}));
  auto pid = startProcess(command(), {.extraEnv = env(), .quiet = true});
  ASSERT_TRUE(pid) << pid.error().text();
  fs::path part = client / "Data" / "common.MPQ.part";
  const int64_t size = sizeOf(realm->clientDir() / "Data" / "common.MPQ");
  // What the record says is still missing (the whole file while there is none).
  auto missing = [&] {
    auto spans = loadChunkSpans(part, size);
    return spans ? spanBytes(*spans) : size;
  };
  // Killed once some megabytes of the spans' progress are on record.
  bool recorded = eventually([&] { return missing() <= size - (4 << 20); }, 60s);
  ::kill(*pid, SIGKILL);
  waitProcess(*pid);
  // Checked only after the child is killed and waited for: a failed ASSERT_TRUE leaves the test at
  // once, and a launcher still running would go on writing into the scratch folder.
  ASSERT_TRUE(recorded);
  EXPECT_FALSE(present(client / "Data" / "common.MPQ"));
  // Read again after the kill, because the child may have recorded more between the last poll and
  // the signal. The older figure would allow the second run too many bytes.
  const int64_t left = missing();

  ASSERT_TRUE(realm->clearFaults());
  // Without this the killed run's requests would be added to the sum below.
  ASSERT_TRUE(realm->clearRequests());
  auto run = sync();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(clientMatches());
  EXPECT_FALSE(present(part));
  // What the killed run left counts: the resumed run ends at 100 %.
  auto out = linesOf(run.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_TRUE(out[out.size() - 2].starts_with("Ready to play                100%")) << out[out.size() - 2];
  auto asked = realm->requests("/downloads/Data/common.MPQ");
  ASSERT_TRUE(asked);
  int64_t fetched = 0;
  for (const auto& r : *asked) fetched += r.value("sent", int64_t(0));
  // With 10 MiB missing from the record, for example, the server may send at most 10485761 bytes.
  EXPECT_LE(fetched, left + 1);  // the range probe and what the record lacked, nothing more
}

class LimitedSyncTest : public HeadlessSyncTest {
 protected:
  // At 1 MiB/s the 96 MiB client of the base fixture would take about a minute and a half, close
  // to the 120 s timeout.
  testkit::DevRealmOptions realmOptions() const override { return {}; }
};

TEST_F(LimitedSyncTest, TakesAtLeastTheTimeTheLimitImplies) {
  int64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(realm->clientDir()); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) total += int64_t(it->file_size());
  auto started = std::chrono::steady_clock::now();
  auto run = testkit::runProgram(command(false, {"-limit-rate", "1"}), {.env = env(), .timeout = 120s});
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(clientMatches());
  // All but the bucket's first burst waits for the limit; how much longer it takes is the
  // machine's business.
  double least = double(total - TokenBucket::kMinBurst) / double(1 << 20);
  // Only a lower bound is tested, so the time spent on starting the process cannot make it fail. A
  // client of 20 MiB with a burst of 1 MiB, for example, would have to take at least 19 seconds.
  EXPECT_GE(took.count(), least);
  EXPECT_NE(run.out.find("  limit 1.0 MB/s"), std::string::npos) << run.out;

  // A limit that is too low must be refused as an option, not raised or ignored, even though the
  // client is already complete by now.
  auto refused = testkit::runProgram(command(false, {"-limit-rate", "0.01"}), {.env = env(), .timeout = 30s});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("invalid value 0.01 for option -limit-rate"), std::string::npos) << refused.err;
}

// A small client, with links planted in its folder before the sync.
class PlantedLinksTest : public HeadlessSyncTest {
 protected:
  testkit::DevRealmOptions realmOptions() const override { return {}; }

  // A file of the player's outside the client folder, readable by its owner only.
  fs::path ownFile(const std::string& name) {
    fs::path p = home.path() / "elsewhere" / name;
    writeText(p, "the player's own " + name);
    // Mode 0600 is set so that the test can also notice a change of permissions made through the
    // link.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    return p;
  }
  static void plant(const fs::path& link, const fs::path& to) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(to, link);
  }
};

TEST_F(PlantedLinksTest, PartAndTemporaryFilesThatAreLinksAreReplacedNotWrittenThrough) {
  const std::vector<std::string> planted = {"Wow.exe.part", "WTF/Config.wtf.tmp",
                                            "Data/enUS/realmlist.wtf.tmp"};
  for (const auto& rel : planted) plant(client / rel, ownFile(fs::path(rel).filename().string()));

  auto run = sync();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(linesOf(run.out).back(), "done");
  EXPECT_TRUE(clientMatches());
  EXPECT_EQ(readText(client / "Data" / "enUS" / "realmlist.wtf"), "set realmlist logon.test\r\n");
  for (const auto& rel : planted) {
    std::string name = fs::path(rel).filename().string();
    fs::path own = home.path() / "elsewhere" / name;
    EXPECT_EQ(readText(own), "the player's own " + name);
    EXPECT_EQ(modeOf(own), 0600u) << name;
    // symlink_status looks at the link itself. A plain exists() would follow it, and would miss a
    // link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(client / rel))) << rel;
  }
}

TEST_F(PlantedLinksTest, AFolderThatLeadsOutOfTheClientIsRefusedByName) {
  for (std::string folder : {"Data", "WTF"}) {
    SCOPED_TRACE(folder);
    fs::path elsewhere = home.path() / ("elsewhere-" + folder);
    fs::create_directories(elsewhere);
    plant(client / folder, elsewhere);

    auto run = sync();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("done"), std::string::npos);
    EXPECT_NE(run.err.find("refusing the link \"" + (client / folder).string() + "\" (it points to \"" +
                           elsewhere.string() + "\")"),
              std::string::npos)
        << run.err;
    // The refusal has to come before anything is written through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Removes the link, not the folder it points to. Left in place, the "Data" link could be the
    // one refused in the "WTF" pass, and the message would name the wrong folder.
    fs::remove(client / folder);
  }
}

}  // namespace
