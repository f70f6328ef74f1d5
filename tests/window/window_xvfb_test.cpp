// The real launcher in its window on a virtual X display with a small window manager, driven
// by real pointer clicks on the page's own title bar, the way a player uses it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/fs.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "support/virtual_display.h"

namespace korval {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kOpenbox = "/usr/bin/openbox";
// The window is 1120 by 720 at 100 %, centred on this screen at (400, 240).
constexpr int kLeft = 400, kTop = 240, kWidth = 1120, kHeight = 720;
// Centres of the title bar's buttons (46 px wide, at the right end of the 42 px bar).
constexpr int kButtonY = 21;
constexpr int kCloseFromRight = 23, kMaximizeFromRight = 69, kMinimizeFromRight = 115;
// The setup card's "Use this folder" button, from the window's corner.
constexpr int kUseFolderX = 628, kUseFolderY = 274;

// A virtual display of its own (Xvfb picks a free number, so tests running side by side never
// share one), with openbox managing it.
class ManagedDisplay {
 public:
  bool start(const fs::path& logDir) {
    if (server_.name().empty()) return false;
    manager_ = std::make_unique<testkit::BackgroundProgram>(std::vector<std::string>{kOpenbox},
                                                            (logDir / "openbox.log").string(),
                                                            std::map<std::string, std::string>{{"DISPLAY", name()}});
    // openbox is up once it has claimed the screen's window-manager selection (slow to start on
    // a busy machine).
    return testkit::eventually([&] { return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos; }, 30s);
  }
  ~ManagedDisplay() { manager_.reset(); }

  const std::string& name() const { return server_.name(); }
  // Runs an X client on this display; its standard output.
  std::string run(std::vector<std::string> argv) const {
    return testkit::runProgram(argv, {.env = {{"DISPLAY", name()}}, .timeout = 10s}).out;
  }
  void click(int x, int y) const {
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }

 private:
  testkit::VirtualDisplay server_{"1920x1200x24"};
  std::unique_ptr<testkit::BackgroundProgram> manager_;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(fs::exists(kOpenbox)) << "openbox is not installed (scripts/deps.sh)";
    ASSERT_TRUE(display.start(dir.path())) << testkit::readText(dir / "openbox.log");
    fs::create_directories(dir / "state" / "Korval");
    fs::create_directories(dir / "bin");
    // The desktop's opener, recording what the launcher hands to the browser.
    std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << (dir / "opened.txt").string() << "'\n";
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  }

  void startLauncher(const std::string& displayName, std::vector<std::string> options = {},
                     const fs::path& program = fs::path(KORVAL_BINARY_DIR) / "korval-launcher") {
    std::vector<std::string> argv{program.string(), "-port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    launcher = std::make_unique<testkit::BackgroundProgram>(
        argv, errFile().string(),
        std::map<std::string, std::string>{{"DISPLAY", displayName},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"LOCALAPPDATA", (dir / "state").string()},
                                           {"HOME", dir.path().string()},
                                           {"XDG_DATA_HOME", (dir / "data").string()},
                                           {"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}});
  }

  // The launcher's window, once it is mapped.
  std::string waitForWindow() {
    std::string id;
    testkit::eventually([&] {
      std::string found = display.run({"xdotool", "search", "--onlyvisible", "--name", "^Korval WoW$"});
      id = found.substr(0, found.find('\n'));
      return !id.empty();
    }, 30s);
    return id;
  }

  Geometry geometry(const std::string& window) {
    std::string out = display.run({"xdotool", "getwindowgeometry", "--shell", window});
    auto field = [&](const char* name) {
      std::smatch m;
      return std::regex_search(out, m, std::regex(std::string(name) + "=(-?\\d+)")) ? std::stoi(m[1]) : -1;
    };
    return {field("X"), field("Y"), field("WIDTH"), field("HEIGHT")};
  }

  bool hasState(const std::string& window, const char* state) {
    return display.run({"xprop", "-id", window, "_NET_WM_STATE"}).find(state) != std::string::npos;
  }

  // A picture of the whole screen kept beside the build, for a person to look at.
  void screenshot(const std::string& name) {
    fs::create_directories(fs::path(KORVAL_BINARY_DIR) / "artifacts");
    std::string png = (fs::path(KORVAL_BINARY_DIR) / "artifacts" / name).string();
    std::string converter = std::string(KORVAL_SOURCE_DIR) + "/tests/window/xwd_to_png.py";
    testkit::runProgram({"/bin/sh", "-c", "xwd -root -silent | python3 '" + converter + "' '" + png + "'"},
                        {.env = {{"DISPLAY", display.name()}}, .timeout = 20s});
    EXPECT_GT(fs::exists(png) ? fs::file_size(png) : 0, 10'000u) << png;
  }

  // Waits for the page to reach the browser; the launcher's libraries at that moment.
  std::string pageInTheBrowser() {
    std::smatch m;
    EXPECT_TRUE(testkit::eventually([&] {
      std::string opened = testkit::readText(dir / "opened.txt");
      return std::regex_search(opened, m, std::regex(R"(http://127\.0\.0\.1:\d+/)"));
    }, 20s)) << log();
    return testkit::readText(fs::path("/proc") / std::to_string(launcher->pid()) / "maps");
  }

  void stopLauncher() {
    launcher->signal(SIGTERM);
    EXPECT_EQ(launcher->wait(20s), std::optional<int>(0)) << log();
  }

  fs::path errFile() const { return dir / "stderr.txt"; }
  std::string log() const { return testkit::readText(errFile()); }

  testkit::ScratchDir dir;
  ManagedDisplay display;
  std::unique_ptr<testkit::BackgroundProgram> launcher;
};

TEST_F(WindowTest, PageRunsInTheWindowAndItsTitleBarDrivesIt) {
  startLauncher(display.name());
  std::string window = waitForWindow();
  ASSERT_FALSE(window.empty()) << log();
  Geometry at = geometry(window);
  EXPECT_EQ(at.width, kWidth);
  EXPECT_EQ(at.height, kHeight);
  EXPECT_EQ(at.x, kLeft);
  EXPECT_EQ(at.y, kTop);

  // "Use this folder" saves the folder through the API: the page is loaded, runs its script
  // and carries its token. It may take a moment to draw, so the click is repeated until then.
  fs::path settings = dir / "state" / "Korval" / "launcher.json";
  std::string chosen = (dir / "data" / "Korval" / "WoW").string();
  ASSERT_TRUE(testkit::eventually([&] {
    if (testkit::readText(settings).find(chosen) != std::string::npos) return true;
    display.click(kLeft + kUseFolderX, kTop + kUseFolderY);
    return testkit::eventually([&] { return testkit::readText(settings).find(chosen) != std::string::npos; }, 1s);
  }, 30s)) << log();

  int right = kLeft + kWidth;
  display.click(right - kMaximizeFromRight, kTop + kButtonY);
  ASSERT_TRUE(testkit::eventually([&] { return hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ"); }, 10s));
  EXPECT_TRUE(testkit::eventually([&] { return geometry(window).width == 1920; }, 5s));
  display.click(1920 - kMaximizeFromRight, kButtonY);
  ASSERT_TRUE(testkit::eventually([&] { return !hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ"); }, 10s));
  EXPECT_TRUE(testkit::eventually([&] { return geometry(window).width == kWidth; }, 5s));

  display.click(right - kMinimizeFromRight, kTop + kButtonY);
  ASSERT_TRUE(testkit::eventually([&] { return hasState(window, "_NET_WM_STATE_HIDDEN"); }, 10s));
  display.run({"xdotool", "windowactivate", "--sync", window});
  ASSERT_TRUE(testkit::eventually([&] { return !hasState(window, "_NET_WM_STATE_HIDDEN"); }, 10s));

  screenshot("window.png");
  display.click(right - kCloseFromRight, kTop + kButtonY);
  auto status = launcher->wait(20s);
  ASSERT_TRUE(status.has_value()) << "still running after Close\n" << log();
  EXPECT_EQ(*status, 0) << log();
  EXPECT_NE(log().find("stopping the launcher"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(dir / "opened.txt")) << "the browser was opened as well";
}

TEST_F(WindowTest, StopRequestClosesTheWindow) {
  startLauncher(display.name());
  ASSERT_FALSE(waitForWindow().empty()) << log();
  launcher->signal(SIGTERM);
  auto status = launcher->wait(20s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM\n" << log();
  EXPECT_EQ(*status, 0) << log();
  EXPECT_EQ(display.run({"xdotool", "search", "--name", "^Korval WoW$"}), "");
}

bool mapsGtk(const std::string& maps) {
  return maps.find("libgtk-3") != std::string::npos || maps.find("libwebkit2gtk") != std::string::npos;
}

TEST_F(WindowTest, WithoutAUsableDisplayThePageOpensInTheBrowser) {
  startLauncher(":199.7");  // a display that is not there
  pageInTheBrowser();
  EXPECT_NE(log().find("no app window (cannot open the display) — opening your browser instead"), std::string::npos)
      << log();
  stopLauncher();
}

// The window's libraries are loaded for the window alone: a launcher without its window module
// still serves the page, in the browser, and one asked for the browser never loads them.
TEST_F(WindowTest, WithoutItsWindowModuleThePageOpensInTheBrowser) {
  fs::create_directories(dir / "alone");
  fs::copy_file(fs::path(KORVAL_BINARY_DIR) / "korval-launcher", dir / "alone" / "korval-launcher");
  startLauncher(display.name(), {}, dir / "alone" / "korval-launcher");
  EXPECT_FALSE(mapsGtk(pageInTheBrowser()));
  std::string expected = "no app window (cannot load the window module: " + (dir / "alone" / "korval-window.so").string() +
                         ": cannot open shared object file: No such file or directory) — opening your browser instead";
  EXPECT_NE(log().find(expected), std::string::npos) << log();
  stopLauncher();
}

TEST_F(WindowTest, ThePageInTheBrowserLoadsNoWindowLibraries) {
  startLauncher(display.name(), {"-browser"});
  EXPECT_FALSE(mapsGtk(pageInTheBrowser()));
  stopLauncher();
}

}  // namespace
}  // namespace korval
