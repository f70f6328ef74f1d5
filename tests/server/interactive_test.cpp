// Interactive mode as the player starts it: the built launcher, its log line with the page
// address, and what it opens (the browser is a stand-in xdg-open that records its argument).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "server/listener.h"
#include "server/server.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace korval::testkit {
namespace {

namespace fs = std::filesystem;

struct Started {
  std::string log;      // the launcher's standard error
  std::string url;      // from "launcher UI at <url>"
  std::string opened;   // what xdg-open was given, "" when it was not started
};

// Runs the launcher for a moment with a fresh state folder and a recording xdg-open.
Started startLauncher(const std::vector<std::string>& args, const std::string& display) {
  testkit::ScratchDir dir;
  fs::create_directories(dir.path() / "state" / "Korval");
  std::ofstream(dir.path() / "state" / "Korval" / "launcher.json")
      << R"({"install_dir": ")" << (dir.path() / "client").string()
      << R"(", "realmlist": "127.0.0.1", "manifest_url": "http://127.0.0.1:9/downloads/manifest.json"})";
  fs::create_directories(dir.path() / "bin");
  fs::path record = dir.path() / "opened.txt";
  std::ofstream(dir.path() / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
  ::chmod((dir.path() / "bin" / "xdg-open").c_str(), 0755);

  std::vector<std::string> argv = {std::string(KORVAL_BINARY_DIR) + "/korval-launcher"};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::RunOptions options;
  options.env = {{"LOCALAPPDATA", (dir.path() / "state").string()},
                 {"PATH", (dir.path() / "bin").string() + ":" + getenv("PATH")},
                 {"DISPLAY", display},
                 {"WAYLAND_DISPLAY", ""}};
  // Long enough for the page address and for a browser started in the background.
  options.timeout = std::chrono::milliseconds(2500);
  auto run = testkit::runProgram(argv, options);

  Started s;
  s.log = run.err;
  std::smatch m;
  if (std::regex_search(s.log, m, std::regex(R"(launcher UI at (http://127\.0\.0\.1:(\d+)/))"))) s.url = m[1];
  std::ifstream in(record);
  std::getline(in, s.opened);
  return s;
}

TEST(InteractiveMode, ShowsThePageTheWayTheOptionsAsk) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string display;
    bool opensBrowser;
    std::string logs;
  };
  const std::vector<Case> cases = {
      {"browser", {"-browser", "-port", "0"}, ":99", true, ""},
      // A screen number no X server offers: the window cannot open there.
      {"no window on that display", {"-port", "0"}, ":99.7", true,
       "no app window (cannot open the display) — opening your browser instead"},
      {"no-browser wins over browser", {"-no-browser", "-browser", "-port", "0"}, ":99", false, ""},
      {"no display", {"-port", "0"}, "", false, "no display to open the launcher on"},
  };
  for (const auto& c : cases) {
    auto s = startLauncher(c.args, c.display);
    ASSERT_FALSE(s.url.empty()) << c.name << "\n" << s.log;
    EXPECT_EQ(s.opened, c.opensBrowser ? s.url : "") << c.name << "\n" << s.log;
    if (!c.logs.empty()) {
      EXPECT_NE(s.log.find(c.logs), std::string::npos) << c.name << "\n" << s.log;
    }
  }
}

TEST(InteractiveMode, BusyPortFallsBackAndLogsTheBoundAddress) {
  auto blocker = listen(0);
  ASSERT_TRUE(blocker);
  std::string taken = std::to_string((*blocker)->port());
  auto s = startLauncher({"-no-browser", "-port", taken}, "");
  ASSERT_FALSE(s.url.empty()) << s.log;
  EXPECT_EQ(s.url.find(":" + taken + "/"), std::string::npos) << s.url;
}

}  // namespace
}  // namespace korval::testkit
