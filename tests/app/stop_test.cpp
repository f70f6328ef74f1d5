// Ending an interactive run from outside, as a session logout or `kill` does.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "base/fs.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/realm_fixture.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// POSTs /api/install the way the page does, with the token the page carries.
bool startInstall(int port, const std::string& token) {
  // The output of curl is only the status code: -o /dev/null drops the body and -w prints
  // http_code without a line break, so run.out can be compared with "200" exactly. The command
  // passes through /bin/sh, where single quotes keep the header and the JSON body whole; a token
  // from pageToken is hex digits and cannot end them.
  std::string cmd = "curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' "
                    "-H 'X-Korval-Token: " + token + "' -d '{}' http://127.0.0.1:" +
                    std::to_string(port) + "/api/install";
  testkit::ProgramRun run = testkit::runProgram({"/bin/sh", "-c", cmd});
  return run.out == "200";
}

std::string pageToken(int port) {
  testkit::ProgramRun run =
      testkit::runProgram({"curl", "-s", "http://127.0.0.1:" + std::to_string(port) + "/"});
  std::smatch m;
  // Takes exactly 64 lowercase hex digits. The match points into run.out, so it is turned into a
  // string before run goes away. A page without the token gives "", which the caller's size check
  // catches.
  if (std::regex_search(run.out, m, std::regex(R"re(name="korval-token" content="([0-9a-f]{64})")re"))) return m[1];
  return "";
}

TEST(Stop, SigtermCancelsTheSyncKeepsItsResumeRecordAndExitsZero) {
  // 96 << 20 is 100,663,296, which is 384 times the 256 << 10 (262,144) given to the rate fault
  // below.
  auto realm = testkit::DevRealm::start({.clientSize = 96 << 20});
  ASSERT_TRUE(realm) << realm.error().text();
  // Slow enough that the run is still downloading the large file when it is told to stop.
  ASSERT_TRUE((*realm)->addFault({{"kind", "rate"}, {"value", 256 << 10}}));

  testkit::ScratchDir dir;
  fs::create_directories(dir / "state" / "Korval");
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // the launcher starts.
  std::ofstream(dir / "state" / "Korval" / "launcher.json")
      << R"({"install_dir": ")" << (dir / "client").string() << R"(", "realmlist": "127.0.0.1",)"
      << R"( "manifest_url": ")" << (*realm)->manifestUrl() << R"("})";
  fs::path errFile = dir / "stderr.txt";
  testkit::BackgroundProgram launcher({std::string(KORVAL_BINARY_DIR) + "/korval-launcher", "-no-browser", "-port", "0"},
                                      errFile.string(),
                                      {{"LOCALAPPDATA", (dir / "state").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});

  int port = 0;
  // Port 0 leaves the choice of a free port to the system, so the real one is known only from the
  // log. The file is read afresh on each try because the launcher is still writing to it.
  ASSERT_TRUE(testkit::eventually([&] {
    std::smatch m;
    std::string log = testkit::readText(errFile);
    if (!std::regex_search(log, m, std::regex(R"(launcher UI at http://127\.0\.0\.1:(\d+)/)"))) return false;
    port = std::stoi(m[1]);
    return true;
  }, 20s));
  std::string token = pageToken(port);
  ASSERT_EQ(token.size(), 64u);
  ASSERT_TRUE(startInstall(port, token));

  fs::path spans = dir / "client" / "Data" / "common.MPQ.part.spans";
  // The signal must not come before there is a record to keep: the spans file shows that the
  // download has begun.
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(spans); }, 60s)) << testkit::readText(errFile);

  launcher.signal(SIGTERM);
  auto status = launcher.wait(30s);
  // An empty status means the wait ran out, so this has to be checked before *status is read.
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM\n" << testkit::readText(errFile);
  EXPECT_EQ(*status, 0) << testkit::readText(errFile);

  std::string log = testkit::readText(errFile);
  EXPECT_NE(log.find("stopping the launcher"), std::string::npos) << log;
  EXPECT_NE(log.find("install cancelled after"), std::string::npos) << log;  // into an empty folder
  // The resume record and the part survive for the next run.
  EXPECT_TRUE(fs::exists(spans));
  EXPECT_TRUE(fs::exists(dir / "client" / "Data" / "common.MPQ.part"));
  auto record = readFile(spans);
  ASSERT_TRUE(record);
  EXPECT_NE(record->find("\"spans\""), std::string::npos) << *record;
  // The final name is still absent, which shows that the stop came before the file was complete.
  EXPECT_FALSE(fs::exists(dir / "client" / "Data" / "common.MPQ"));
  EXPECT_TRUE(fs::exists(dir / "state" / "Korval" / "launcher.json"));
}

}  // namespace
}  // namespace korval
