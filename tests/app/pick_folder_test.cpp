// POST /api/pick-folder on the running launcher: the desktop's folder chooser for the page in a
// plain browser, answered by a fake portal on a private session bus.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include "base/json.h"
#include "support/eventually.h"
#include "support/fake_portal.h"
#include "support/running_launcher.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PickFolderEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    portal_ = testkit::FakePortal::start(&why);
    ASSERT_TRUE(portal_) << why;
    launcher_ = testkit::RunningLauncher::start(dir_.path(), {{"DBUS_SESSION_BUS_ADDRESS", portal_->busAddress()}},
                                                &why);
    ASSERT_TRUE(launcher_) << why;
  }

  testkit::ScratchDir dir_;
  std::unique_ptr<testkit::FakePortal> portal_;
  std::unique_ptr<testkit::RunningLauncher> launcher_;
};

TEST_F(PickFolderEndpoint, AnswersThePortalsFolderAndNothingOnCancel) {
  fs::create_directories(dir_ / "My Games");
  portal_->answer(0, {"file://" + (dir_ / "My%20Games").string()});
  auto reply = launcher_->post("/api/pick-folder", R"({"title": "Where should the Korval client be installed?"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body), (json{{"ok", true}, {"path", (dir_ / "My Games").string()}}));
  ASSERT_EQ(portal_->calls().size(), 1u);
  EXPECT_EQ(portal_->calls()[0]["title"], "Where should the Korval client be installed?");

  portal_->answer(1);
  reply = launcher_->post("/api/pick-folder", R"({"title": ""})");
  EXPECT_EQ(json::parse(reply.body), (json{{"ok", true}, {"path", ""}}));
  EXPECT_EQ(portal_->calls().back()["title"], "Choose a folder");
}

TEST_F(PickFolderEndpoint, OnlyThePageWithTheTokenMayAskAndOnlyForText) {
  auto refused = launcher_->post("/api/pick-folder", R"({"title": "x"})", false);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "missing or invalid X-Korval-Token\n");
  auto bad = launcher_->post("/api/pick-folder", R"({"title": 7})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "bad JSON: title must be a string\n");
  EXPECT_TRUE(portal_->calls().empty());
}

// While one dialog is open the poll goes on and a second dialog is refused.
TEST_F(PickFolderEndpoint, OneDialogAtATimeWithoutHoldingUpThePoll) {
  fs::create_directories(dir_ / "first");
  portal_->answer(0, {"file://" + (dir_ / "first").string()}, 3000);
  auto first = std::async(std::launch::async, [&] { return launcher_->post("/api/pick-folder", "{}"); });
  ASSERT_TRUE(testkit::eventually([&] { return portal_->calls().size() == 1; }));

  auto second = launcher_->post("/api/pick-folder", "{}");
  EXPECT_EQ(json::parse(second.body), (json{{"ok", false}, {"error", "A folder dialog is already open."}}));
  testkit::ProgramRun state = testkit::runProgram(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "X-Korval-Token: " + launcher_->token(),
       "http://127.0.0.1:" + std::to_string(launcher_->port()) + "/api/state"});
  EXPECT_EQ(state.out, "200");
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the state waited for the dialog";

  EXPECT_EQ(json::parse(first.get().body)["path"], (dir_ / "first").string());
  EXPECT_EQ(portal_->calls().size(), 1u);
}

// A dialog left open does not keep the launcher from ending: it is closed, its request answered.
TEST_F(PickFolderEndpoint, StoppingTheLauncherClosesAnOpenDialog) {
  portal_->answer(0, {"file://" + dir_.path().string()}, 120000);
  auto pick = std::async(std::launch::async, [&] { return launcher_->post("/api/pick-folder", "{}"); });
  ASSERT_TRUE(testkit::eventually([&] { return portal_->calls().size() == 1; }));
  launcher_->signal(SIGTERM);
  auto status = launcher_->wait(20s);
  ASSERT_TRUE(status.has_value()) << "still running with the dialog open\n" << launcher_->log();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(json::parse(pick.get().body)["path"], "");
  ASSERT_TRUE(testkit::eventually([&] { return portal_->calls().size() == 2; }));
  EXPECT_TRUE(portal_->calls()[1].contains("closed"));
}

// Without a display and without a portal no dialog can be shown: the page is told why, rather
// than getting the empty answer of a cancelled dialog.
TEST(PickFolderWithoutADesktop, SaysWhyNoDialogCameUp) {
  testkit::ScratchDir dir;
  std::string why;
  auto launcher = testkit::RunningLauncher::start(
      dir.path(), {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korval-no-bus"}}, &why);
  ASSERT_TRUE(launcher) << why;
  auto reply = launcher->post("/api/pick-folder", "{}");
  EXPECT_EQ(json::parse(reply.body),
            (json{{"ok", false},
                  {"error", "No folder dialog can be shown here (no display, no desktop portal) — type the folder's "
                            "path instead."}}));
}

}  // namespace
}  // namespace korval
