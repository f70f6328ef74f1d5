// The window itself around a small page of the test's own, on a virtual X display and a private
// session bus with a fake portal and notification service: what the player's clicks on links
// and on a folder button reach, and what a notification reaches.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/fake_portal.h"
#include "support/scratch_dir.h"
#include "support/virtual_display.h"
#include "window/window.h"

namespace korval {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTitle = "Window page test";

// Three bands, top to bottom: a link to another site, the same as a new window, and a button
// that asks for a folder. The page reports where it is every 200 ms, so a test can tell that it
// is still the page shown.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><style>
html, body { margin: 0; height: 100%; }
a, button { display: block; box-sizing: border-box; width: 100%; height: 33vh; margin: 0; border: 0; }
</style></head><body>
<a href="http://elsewhere.invalid/news">away</a>
<a href="https://elsewhere.invalid/popup" target="_blank">new window</a>
<button id="pick">folder</button>
<script>
const report = (what, value) => fetch('/report?' + new URLSearchParams({ what, value }));
setInterval(() => report('here', location.href), 200);
document.getElementById('pick').onclick = async () => {
  report('picked', String(await window.kvPickFolder('Pick a test folder')));
};
</script></body></html>)html";

// The test's page server: serves the page and keeps what it reports.
class PageServer {
 public:
  PageServer() {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
    server_.Get("/report", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      reports_.emplace_back(req.get_param_value("what"), req.get_param_value("value"));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The values reported under what, oldest first.
  std::vector<std::string> reports(const std::string& what) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [w, value] : reports_)
      if (w == what) out.push_back(value);
    return out;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> reports_;
};

// One display and one bus for the whole suite: GTK stays on the display it first opened for
// the life of the process.
class WindowPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new testkit::VirtualDisplay("1280x800x24");
    desktop_ = testkit::FakePortal::start(&desktopFailure_).release();
  }
  static void TearDownTestSuite() {
    delete desktop_;
    delete display_;
  }

  void SetUp() override {
    if (display_->name().empty()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(desktop_) << desktopFailure_;
    firstCall_ = desktop_->calls().size();
    // The desktop's opener, recording what the window hands to the browser.
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened().string() << "'\n";
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_->busAddress().c_str(), 1);
    ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }

  // Runs the window on this thread (GTK's) while drive runs on another; closes it after.
  void withWindow(const std::function<void(WindowLink&)>& drive) {
    WindowLink link;
    std::thread driver([&] {
      if (testkit::eventually([&] { return !server_.reports("here").empty(); }, 30s)) drive(link);
      else ADD_FAILURE() << "the page never ran in the window";
      link.close();
    });
    Status shown = runWindow({.url = server_.url(), .title = kTitle, .displayScale = 100}, link);
    driver.join();
    EXPECT_TRUE(shown) << (shown ? "" : shown.error().text());
  }

  // A click in the middle of the page's band (0 top, 1 middle, 2 bottom), as the player makes it.
  void clickBand(int band) {
    std::string found = run({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + kTitle + "$"});
    std::string window = found.substr(0, found.find('\n'));
    ASSERT_FALSE(window.empty());
    std::string shell = run({"xdotool", "getwindowgeometry", "--shell", window});
    auto field = [&](const char* name) {
      std::smatch m;
      return std::regex_search(shell, m, std::regex(std::string(name) + "=(-?\\d+)")) ? std::stoi(m[1]) : 0;
    };
    int x = field("X") + field("WIDTH") / 2;
    int y = field("Y") + field("HEIGHT") * (2 * band + 1) / 6;
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }

  std::string run(std::vector<std::string> argv) const {
    return testkit::runProgram(argv, {.env = {{"DISPLAY", display_->name()}}, .timeout = 10s}).out;
  }
  fs::path opened() const { return dir_ / "opened.txt"; }
  std::string openedText() const { return testkit::readText(opened()); }
  // What reached the fake desktop during this test.
  std::vector<nlohmann::json> desktopCalls() const {
    auto all = desktop_->calls();
    return {all.begin() + std::ptrdiff_t(std::min(firstCall_, all.size())), all.end()};
  }

  static inline testkit::VirtualDisplay* display_ = nullptr;
  static inline testkit::FakePortal* desktop_ = nullptr;
  static inline std::string desktopFailure_;
  size_t firstCall_ = 0;
  testkit::ScratchDir dir_;
  PageServer server_;
};

TEST_F(WindowPage, LinksToOtherSitesOpenInTheBrowserAndThePageStays) {
  withWindow([&](WindowLink&) {
    clickBand(0);
    EXPECT_TRUE(testkit::eventually([&] { return openedText().find("http://elsewhere.invalid/news") != std::string::npos; }, 10s))
        << openedText();
    clickBand(1);
    EXPECT_TRUE(testkit::eventually([&] { return openedText().find("https://elsewhere.invalid/popup") != std::string::npos; }, 10s))
        << openedText();
    // Still the test's page, still running, after both clicks.
    size_t seen = server_.reports("here").size();
    EXPECT_TRUE(testkit::eventually([&] { return server_.reports("here").size() >= seen + 3; }, 10s));
    for (const auto& where : server_.reports("here")) EXPECT_EQ(where, server_.url());
  });
}

TEST_F(WindowPage, FolderButtonAsksTheDesktopForTheWindowAndANoticeReachesIt) {
  fs::create_directories(dir_ / "Games" / "WoW");
  desktop_->answer(0, {"file://" + (dir_ / "Games" / "WoW").string()});
  withWindow([&](WindowLink& link) {
    clickBand(2);
    EXPECT_TRUE(testkit::eventually([&] { return !server_.reports("picked").empty(); }, 20s));
    link.notify({.title = "Korval is up to date", .body = "The update finished."});
    EXPECT_TRUE(testkit::eventually([&] { return desktopCalls().size() >= 2; }, 10s));
  });

  ASSERT_EQ(server_.reports("picked"), std::vector<std::string>{(dir_ / "Games" / "WoW").string()});
  auto calls = desktopCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["title"], "Pick a test folder");
  // The chooser belongs to the window, so the desktop keeps it above it.
  EXPECT_TRUE(std::regex_match(calls[0]["parent"].get<std::string>(), std::regex("x11:[0-9a-f]+")))
      << calls[0]["parent"];
  EXPECT_EQ(calls[1]["notify"]["summary"], "Korval is up to date");
  EXPECT_EQ(calls[1]["notify"]["body"], "The update finished.");
  EXPECT_FALSE(fs::exists(opened())) << "the browser was opened";
}

}  // namespace
}  // namespace korval
