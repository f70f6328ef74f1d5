// The folder chooser against a fake desktop portal on a private session bus.
#include "window/folder_dialog.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <future>
#include <thread>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/fake_portal.h"
#include "support/scratch_dir.h"
#include "support/virtual_display.h"
#include "window/gtk_thread.h"

namespace korval {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FolderDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    portal_ = testkit::FakePortal::start(&why);
    ASSERT_TRUE(portal_) << why;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", portal_->busAddress().c_str(), 1);
    // No display: when the portal cannot answer, no GTK dialog can appear instead.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }

  testkit::ScratchDir dir_;
  std::unique_ptr<testkit::FakePortal> portal_;
};

TEST_F(FolderDialog, AskForOneModalFolderWithTheTitle) {
  fs::create_directories(dir_ / "WoW");
  portal_->answer(0, {"file://" + (dir_ / "WoW").string()});
  EXPECT_EQ(pickFolder("Where should the Korval client be installed?"), (dir_ / "WoW").string());

  auto calls = portal_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["title"], "Where should the Korval client be installed?");
  EXPECT_EQ(calls[0]["parent"], "");
  EXPECT_EQ(calls[0]["options"]["directory"], true);
  EXPECT_EQ(calls[0]["options"]["modal"], true);
  EXPECT_EQ(calls[0]["options"]["multiple"], false);
  EXPECT_FALSE(calls[0]["options"]["handle_token"].get<std::string>().empty());
}

TEST_F(FolderDialog, BlankTitleBecomesChooseAFolder) {
  portal_->answer(1);
  EXPECT_EQ(pickFolder("   "), "");
  auto calls = portal_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["title"], "Choose a folder");
}

// What the portal answers, and the folder the caller gets: only an existing local folder.
TEST_F(FolderDialog, AnswersBecomeANativeFolderOrNothing) {
  fs::create_directories(dir_ / "Games" / "World of Warcraft é");
  testkit::writeText(dir_ / "file.txt", "x");
  std::string base = "file://" + dir_.path().string();
  struct Case {
    const char* what;
    int response;
    std::vector<std::string> uris;
    std::string expected;
  } cases[] = {
      {"escaped folder", 0, {base + "/Games/World%20of%20Warcraft%20%C3%A9"},
       (dir_ / "Games" / "World of Warcraft é").string()},
      {"localhost", 0, {"file://localhost" + dir_.path().string() + "/Games"}, (dir_ / "Games").string()},
      {"cancelled", 1, {base + "/Games"}, ""},
      {"web address", 0, {"https://example.com/Games"}, ""},
      {"other host", 0, {"file://fileserver" + dir_.path().string() + "/Games"}, ""},
      {"sftp", 0, {"sftp://host/home/player"}, ""},
      {"a file", 0, {base + "/file.txt"}, ""},
      {"missing folder", 0, {base + "/gone"}, ""},
      {"chosen but no uri", 0, {}, ""},
  };
  for (const auto& c : cases) {
    portal_->answer(c.response, c.uris);
    EXPECT_EQ(pickFolder("Choose"), c.expected) << c.what;
  }
}

// Also from a thread that runs no loop of its own, and with the answer coming late.
TEST_F(FolderDialog, AnswersAnyThreadAndWaitsForTheAnswer) {
  fs::create_directories(dir_ / "late");
  portal_->answer(0, {"file://" + (dir_ / "late").string()}, 700);
  auto picked = std::async(std::launch::async, [] { return pickFolder("Choose"); });
  EXPECT_EQ(picked.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(picked.get(), (dir_ / "late").string());
}

TEST_F(FolderDialog, StopClosesTheOpenChooser) {
  portal_->answer(0, {"file://" + dir_.path().string()}, 60000);
  std::stop_source stop;
  auto picked = std::async(std::launch::async, [&] { return pickFolder("Choose", nullptr, stop.get_token()); });
  ASSERT_TRUE(testkit::eventually([&] { return portal_->calls().size() == 1; }));
  stop.request_stop();
  ASSERT_EQ(picked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(picked.get(), "");
  ASSERT_TRUE(testkit::eventually([&] { return portal_->calls().size() == 2; }));
  EXPECT_TRUE(portal_->calls()[1].contains("closed"));
}

// A portal that ends the chooser some other way, a bus without a portal, and no bus at all:
// the GTK dialog would be next, and without a display there is none, so nothing is chosen.
TEST(FolderDialogWithoutPortal, NothingChosenWhenNoDialogCanBeShown) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  std::string why;
  auto portal = testkit::FakePortal::start(&why);
  ASSERT_TRUE(portal) << why;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", portal->busAddress().c_str(), 1);
  portal->answer(2, {"file:///tmp"});
  EXPECT_EQ(pickFolder("Choose"), "");

  auto bare = testkit::FakePortal::startBareBus(&why);
  ASSERT_TRUE(bare) << why;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bare->busAddress().c_str(), 1);
  EXPECT_EQ(pickFolder("Choose"), "");

  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_EQ(pickFolder("Choose"), "");
}

// ---- GTK's dialog, where the session has no portal ------------------------------------------

// Set in the copy of this program that runs the GTK case (GTK stays set up for a process's
// life, so it gets a process of its own): the folder to choose in the dialog.
constexpr const char* kGtkCaseVar = "KORVAL_TEST_GTK_FOLDER";

TEST(FolderDialogWithoutPortal, GtkDialogOnAThreadOfItsOwnWhenNoWindowRuns) {
  testkit::VirtualDisplay x("1024x768x24");
  if (x.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  std::string why;
  auto bare = testkit::FakePortal::startBareBus(&why);
  ASSERT_TRUE(bare) << why;
  testkit::ScratchDir dir;
  fs::create_directories(dir / "Client");
  auto run = testkit::runProgram(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=GtkDialogCase.*"},
      {.env = {{"DISPLAY", x.name()}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", bare->busAddress()},
               {kGtkCaseVar, (dir / "Client").string()}}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

// The visible folder dialog, or null; on the GTK thread.
GtkWidget* shownChooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  g_list_free(windows);
  return found;
}

// Answers the dialog once it shows, as the player would: opens the folder in it, then presses
// the button once the dialog has it. What it showed: "title|action".
std::string answerChooser(const std::string& folder, GtkResponseType response) {
  std::string seen;
  bool answered = false;
  testkit::eventually([&] {
    runOnGtkThread([&] {
      GtkWidget* dialog = shownChooser();
      if (!dialog) return;
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      if (seen.empty()) {
        seen = std::string(gtk_window_get_title(GTK_WINDOW(dialog))) + "|" +
               std::to_string(gtk_file_chooser_get_action(chooser));
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
      }
      gchar* current = gtk_file_chooser_get_current_folder(chooser);
      if (current && folder == current) {
        gtk_dialog_response(GTK_DIALOG(dialog), response);
        answered = true;
      }
      g_free(current);
    });
    return answered;
  }, 30s);
  return seen;
}

class GtkDialogCase : public ::testing::Test {
 public:
  void TestBody() override {
    std::string folder = std::getenv(kGtkCaseVar);
    std::string folderMode = "|" + std::to_string(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // Asked from a thread that is not GTK's, as the server's workers ask.
    auto picked = std::async(std::launch::async, [] { return pickFolder(" "); });
    EXPECT_EQ(answerChooser(folder, GTK_RESPONSE_ACCEPT), "Choose a folder" + folderMode);
    EXPECT_EQ(picked.get(), folder);

    picked = std::async(std::launch::async, [] { return pickFolder("Select your existing folder"); });
    EXPECT_EQ(answerChooser(folder, GTK_RESPONSE_CANCEL), "Select your existing folder" + folderMode);
    EXPECT_EQ(picked.get(), "");
  }
};

const bool kGtkCaseRegistered = [] {
  if (std::getenv(kGtkCaseVar))
    ::testing::RegisterTest("GtkDialogCase", "ChoosesAndCancels", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new GtkDialogCase; });
  return true;
}();

}  // namespace
}  // namespace korval
