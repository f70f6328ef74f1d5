// One launcher per player, with real launcher processes sharing one state folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <regex>

#include "app/run_locks.h"
#include "base/json.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/realm_fixture.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string launcherExe() { return std::string(KORVAL_BINARY_DIR) + "/korval-launcher"; }

// A state folder whose launcher.json points at manifestUrl (nothing answers by default).
class LauncherHome {
 public:
  // The temporary stream is closed at the end of its statement, so the settings are completely
  // written before a test can start a launcher.
  explicit LauncherHome(const std::string& manifestUrl = "http://127.0.0.1:9/downloads/manifest.json") {
    fs::create_directories(stateDir());
    std::ofstream(stateDir() / "launcher.json")
        << R"({"install_dir": ")" << (dir / "client").string() << R"(", "realmlist": "127.0.0.1",)"
        << R"( "manifest_url": ")" << manifestUrl << R"("})";
  }
  // This has to stay the LOCALAPPDATA folder from env() plus "Korval", or the launcher would not
  // read the launcher.json written here.
  fs::path stateDir() const { return dir / "state" / "Korval"; }
  std::map<std::string, std::string> env() const {
    // The blank display variables hide the desktop of whoever runs the tests from the launchers
    // started here.
    return {{"LOCALAPPDATA", (dir / "state").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  }
  // Port 0 lets the system pick a free port, so launchers can run side by side; the real one has
  // to be read from errFile with waitForPort.
  std::unique_ptr<testkit::BackgroundProgram> startInteractive(const fs::path& errFile) const {
    return std::make_unique<testkit::BackgroundProgram>(
        std::vector<std::string>{launcherExe(), "-no-browser", "-port", "0"}, errFile.string(), env());
  }
  // Unlike startInteractive, this returns once the program has ended or 60 seconds have passed.
  testkit::ProgramRun run(std::vector<std::string> args,
                          std::map<std::string, std::string> extraEnv = {}) const {
    args.insert(args.begin(), launcherExe());
    auto e = env();
    // Applied after env(), so a test's value replaces the default, as with DISPLAY ":97" over the
    // blank one.
    for (auto& [k, v] : extraEnv) e[k] = v;
    return testkit::runProgram(args, {.env = e, .timeout = 60s});
  }

  testkit::ScratchDir dir;
};

// The page port a launcher logged, once it has.
int waitForPort(const fs::path& errFile) {
  // Stays 0 if no address is logged within 20 seconds, which is why callers assert a port above 0.
  int port = 0;
  testkit::eventually([&] {
    std::smatch m;
    std::string log = testkit::readText(errFile);
    // The slash after the digits matters: a log read while the line is half written, say up to
    // ":54", does not match, so a truncated port is never returned.
    if (!std::regex_search(log, m, std::regex(R"(launcher UI at http://127\.0\.0\.1:(\d+)/)"))) return false;
    port = std::stoi(m[1]);
    return true;
  }, 20s);
  return port;
}

// The file may be missing or half written when read. Parsing without exceptions then yields a
// value that is no object, and the empty object returned instead lets callers use value() with a
// default, where a non-object would throw.
json lockRecord(const fs::path& file) {
  json record = json::parse(testkit::readText(file), nullptr, false);
  return record.is_object() ? record : json::object();
}

TEST(SingleLauncher, SecondStartOpensTheRunningPageAndADeadRunsLockIsTakenOver) {
  LauncherHome home;
  fs::path firstErr = home.dir / "first.txt";
  auto first = home.startInteractive(firstErr);
  int port = waitForPort(firstErr);
  ASSERT_GT(port, 0) << testkit::readText(firstErr);
  fs::path lockFile = home.stateDir() / "launcher.lock";
  // The log line and the lock record are separate writes, so the port is awaited here rather than
  // read once.
  ASSERT_TRUE(testkit::eventually([&] { return lockRecord(lockFile).value("port", 0) == port; }))
      << testkit::readText(lockFile);
  long long pid = lockRecord(lockFile).value("pid", 0ll);
  EXPECT_GT(pid, 0);

  // A second start opens the running page in the browser (a recording xdg-open here).
  fs::path bin = home.dir / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" > " << (home.dir / "opened.txt").string() << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // No -no-browser here, and a display is set, so this start does try to open a browser; the
  // script's folder comes first in PATH and hides any real xdg-open.
  auto second = home.run({"-port", "0"}, {{"DISPLAY", ":97"},
                                          {"PATH", bin.string() + ":" + std::getenv("PATH")}});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("the launcher is already running (pid " + std::to_string(pid) +
                            ") — its page is at " + url),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("launcher UI at"), std::string::npos) << "a second server started";
  // The script may still be writing after the launcher has exited, hence the wait. The newline
  // comes from echo.
  EXPECT_TRUE(testkit::eventually([&] { return testkit::readText(home.dir / "opened.txt") == url + "\n"; }, 10s));
  EXPECT_EQ(lockRecord(lockFile).value("port", 0), port) << "the running one's record was touched";

  // A run that died leaves its lock file, but not its lock.
  first->signal(SIGKILL);
  // SIGKILL cannot be caught, so the first launcher has no chance to tidy up. Its end is awaited
  // so that the third start meets a dead run and not a dying one.
  ASSERT_TRUE(first->wait(10s).has_value());
  fs::path thirdErr = home.dir / "third.txt";
  auto third = home.startInteractive(thirdErr);
  int thirdPort = waitForPort(thirdErr);
  ASSERT_GT(thirdPort, 0) << testkit::readText(thirdErr);
  EXPECT_TRUE(testkit::eventually([&] { return lockRecord(lockFile).value("port", 0) == thirdPort; }));
}

TEST(SingleLauncher, AStartWaitsForARunThatHandsOverToANewBuild) {
  testkit::ScratchDir dir;
  // A claim yields either the lock or a description of the run that holds it. Both claims are made
  // in this one process, so the lock has to conflict even between two claims of the same process.
  auto running = claimInteractiveRun(dir.path());
  ASSERT_TRUE(running && running->lock);
  ASSERT_TRUE(recordInteractiveRun(*running->lock, 4321));
  auto shown = claimInteractiveRun(dir.path());
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shown->running);
  EXPECT_EQ(shown->running->port, 4321);

  // The run started the new build and ends: the new build waits for the lock and takes it.
  ASSERT_TRUE(recordInteractiveRun(*running->lock, 4321, true));
  // Holds the lock for another 500 ms so that the claim below begins while it is still taken. The
  // future is declared after running and its destructor joins the task, so the task cannot outlive
  // what it captures.
  auto ending = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(500ms);
    running->lock.reset();
  });
  auto next = claimInteractiveRun(dir.path());
  ending.wait();
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_TRUE(next->lock);
  EXPECT_FALSE(next->running);
  // 4321 was recorded by the first run and reaches the new one through the lock file's record.
  EXPECT_EQ(next->handedPort, 4321) << "the open page knows only the old run's address";
}

// POSTs /api/install as the page does and returns the reply body.
std::string postInstall(int port) {
  std::string page = testkit::runProgram({"curl", "-s", "http://127.0.0.1:" + std::to_string(port) + "/"}).out;
  std::smatch m;
  // The token is read from the page itself, and an empty string is returned if it is not there.
  // The "re" delimiter is needed because the pattern contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  if (!std::regex_search(page, m, std::regex(R"re(name="korval-token" content="([0-9a-f]{64})")re"))) return "";
  return testkit::runProgram({"curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "-H",
                              "X-Korval-Token: " + std::string(m[1]), "-d", "{}",
                              "http://127.0.0.1:" + std::to_string(port) + "/api/install"})
      .out;
}

TEST(SingleLauncher, OnlyOneLauncherUpdatesAClientFolderAtATime) {
  // The client's size, 96 << 20, is 384 times the value of the rate fault below; shrinking one or
  // raising the other shortens the time the checks have.
  auto realm = testkit::DevRealm::start({.clientSize = 96 << 20});
  ASSERT_TRUE(realm) << realm.error().text();
  // Slow enough that every sync is still running while the other launcher is asked.
  ASSERT_TRUE((*realm)->addFault({{"kind", "rate"}, {"value", 256 << 10}}));
  LauncherHome home((*realm)->manifestUrl());
  fs::path part = home.dir / "client" / "Data" / "common.MPQ.part";

  // A -sync is updating the folder: the launcher's page may not start another.
  fs::path syncErr = home.dir / "sync.txt";
  auto sync = std::make_unique<testkit::BackgroundProgram>(std::vector<std::string>{launcherExe(), "-sync"},
                                                           syncErr.string(), home.env());
  // The partial file proves that the -sync has got as far as downloading, so it already holds the
  // client folder when the page asks.
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(part); }, 60s)) << testkit::readText(syncErr);
  fs::path uiErr = home.dir / "ui.txt";
  auto ui = home.startInteractive(uiErr);
  // The page comes up although a -sync is running with the same state folder: the two kinds of run
  // compete for the client folder, not for the interactive lock.
  int port = waitForPort(uiErr);
  ASSERT_GT(port, 0) << testkit::readText(uiErr);
  EXPECT_EQ(postInstall(port),
            "{\"ok\":false,\"error\":\"Another launcher is updating this client folder — wait for it to finish.\"}\n");
  auto secondSync = home.run({"-sync"});
  EXPECT_EQ(secondSync.status, 1);
  EXPECT_NE(secondSync.err.find("error: another launcher (pid "), std::string::npos) << secondSync.err;

  // Once the -sync is gone, the page's install runs, and now a -sync is refused.
  sync->signal(SIGKILL);
  // The folder stays claimed until the killed process is gone, so the install is not posted before
  // that.
  ASSERT_TRUE(sync->wait(10s).has_value());
  // The reply says only that the install was started; it goes on in the page's launcher and is
  // what makes the next -sync fail.
  EXPECT_EQ(postInstall(port), "{\"ok\":true}\n");
  auto refused = home.run({"-sync"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is updating " + (home.dir / "client").string() + " — wait for it to finish"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "") << "the refused -sync started anyway";
}

}  // namespace
}  // namespace korval
