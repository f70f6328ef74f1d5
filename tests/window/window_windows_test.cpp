// The window on Windows is Edge's app mode: without Edge the launcher is told to fall back to
// the browser; with it, Edge gets the page, a profile folder of the launcher's own and the
// window's size, and the run ends when Edge's window closes. The stand-in Wow.exe plays Edge.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "window/window.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using testkit::readText;
using testkit::ScratchDir;

// Points the places where Edge is looked for into dir for the test's length.
class EdgeFolders {
 public:
  explicit EdgeFolders(const fs::path& dir) {
    for (const wchar_t* name : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
      wchar_t buf[32768];
      DWORD n = ::GetEnvironmentVariableW(name, buf, DWORD(std::size(buf)));
      saved_.emplace_back(name, n ? std::optional<std::wstring>(std::wstring(buf, n)) : std::nullopt);
      ::SetEnvironmentVariableW(name, dir.c_str());
    }
  }
  ~EdgeFolders() {
    for (const auto& [name, value] : saved_)
      ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

bool edgeRegistered() {
  wchar_t buf[MAX_PATH];
  DWORD size = sizeof buf;
  return ::RegGetValueW(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
                        nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS;
}

TEST(WindowWindows, WithoutEdgeTheLauncherIsToldToUseTheBrowser) {
  if (edgeRegistered()) GTEST_SKIP() << "Microsoft Edge is installed here";
  ScratchDir dir;
  EdgeFolders folders(dir.path());
  WindowLink link;
  auto shown = runWindow({.url = "http://127.0.0.1:7788/", .title = "Korval WoW"}, link);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().text(), "the WebView2 runtime is not installed");
}

TEST(WindowWindows, EdgeShowsThePageWithItsOwnProfileAndTheRunEndsWithIt) {
  if (edgeRegistered()) GTEST_SKIP() << "Microsoft Edge is installed here";
  ScratchDir dir;
  EdgeFolders folders(dir.path());
  fs::path edgeDir = dir / "Microsoft" / "Edge" / "Application";
  fs::create_directories(edgeDir);
  fs::copy_file(fs::path(KORVAL_BINARY_DIR) / "wow-standin.exe", edgeDir / "msedge.exe");

  std::thread closer([&] {
    if (testkit::eventually([&] { return fs::exists(edgeDir / "standin-record.txt"); }))
      testkit::writeText(edgeDir / "standin-stop", "");
  });
  WindowLink link;
  auto shown = runWindow({.url = "http://127.0.0.1:7788/", .title = "Korval WoW", .displayScale = 150}, link);
  closer.join();
  ASSERT_TRUE(shown) << shown.error().text();
  std::string record = readText(edgeDir / "standin-record.txt");
  EXPECT_NE(record.find("--app=http://127.0.0.1:7788/"), std::string::npos) << record;
  EXPECT_NE(record.find("--user-data-dir=" + (dir / "Korval" / "edge-app").string()), std::string::npos) << record;
  EXPECT_NE(record.find("--window-size=1680,1080"), std::string::npos) << record;
  EXPECT_TRUE(fs::is_directory(dir / "Korval" / "edge-app"));
}

}  // namespace
}  // namespace korval
