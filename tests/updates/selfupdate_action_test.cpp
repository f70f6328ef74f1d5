/*
 * Tests how the updater answers a request to update, with the install and restart steps replaced
 * by fakes. A run first refuses what it cannot start, then installs the offer and passes the
 * resulting path to the restart. The reply carries the outcome for the caller, while the log
 * records the attempt and any failure. Only one run may be active at a time, and the last test
 * provokes a second one from inside the first.
 */
#include "updates/selfupdate_action.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/log_marker.h"

namespace korval {

namespace fs = std::filesystem;

namespace {

const UpdateInfo kOffer{.version = "1.40.0", .url = "https://r/x", .download = "https://r/x", .size = 0, .sha256 = ""};

// Records what the updater asked of its steps; each step's outcome is set by the test.
struct FakeSteps {
  Result<fs::path> installed = fs::path("/opt/korval/korval-launcher");
  Status restarted;
  std::vector<std::string> calls;

  // The returned steps point back to this object, so it has to outlive the updater. They read the
  // outcomes when called, which lets a test change them between runs.
  SelfUpdater::Steps steps() {
    return {.install = [this](const UpdateInfo& offer) {
              calls.push_back("install " + offer.download);
              return installed;
            },
            .restart = [this](const fs::path& path) {
              calls.push_back("restart " + path.string());
              return restarted;
            }};
  }
};

}  // namespace

TEST(SelfUpdater, InstallsAndRestartsTheOffer) {
  FakeSteps fake;
  SelfUpdater updater(fake.steps());
  testkit::LogMarker log;
  SelfUpdateReply reply = updater.run(false, kOffer);
  // A successful reply is written without the error and move fields.
  EXPECT_EQ(dumpJSON(selfUpdateReplyJSON(reply), -1), R"({"ok":true})");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"install https://r/x", "restart /opt/korval/korval-launcher"}));
  EXPECT_EQ(log.since(), std::vector<std::string>{"updating launcher to 1.40.0"});
}

TEST(SelfUpdater, RefusalsAndFailuresAnswerWithTheReason) {
  FakeSteps fake;
  SelfUpdater updater(fake.steps(), kLinuxArtefact);
  // The first argument says that a download is running, and it is enough to refuse a valid offer.
  EXPECT_EQ(updater.run(true, kOffer).error, "a download is in progress — let it finish first");
  EXPECT_EQ(updater.run(false, UpdateInfo{}).error, "no update is available");
  // A version without a download address counts as no update, because there is nothing to install.
  EXPECT_EQ(updater.run(false, UpdateInfo{.version = "1.40.0"}).error, "no update is available");
  EXPECT_TRUE(fake.calls.empty());

  testkit::LogMarker log;
  fake.installed = fail("the update server returned HTTP 502");
  SelfUpdateReply failed = updater.run(false, kOffer);
  EXPECT_EQ(dumpJSON(selfUpdateReplyJSON(failed), -1), R"({"ok":false,"error":"the update server returned HTTP 502"})");

  // A permission error is recognised through the wrapping, so the cause has to stay attached to
  // the error. The reply then sets move and adds advice for the user, while the log below keeps
  // the bare reason.
  fake.installed = fail(Error::wrap("cannot replace the launcher", Error::fromErrno("", EACCES)));
  SelfUpdateReply refused = updater.run(false, kOffer);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.move);
  EXPECT_EQ(refused.error,
            "cannot replace the launcher: Permission denied — the launcher cannot replace itself in that folder. "
            "Move korval-launcher somewhere you own (your user folder, or beside the game) and update again.");

  // The install succeeds this time, so the failure comes from the restart alone. The reply is
  // still not ok, although the new build is in place.
  fake.installed = fs::path("/opt/korval/korval-launcher");
  fake.restarted = fail("the update installed but the launcher could not restart: no such file");
  SelfUpdateReply notRestarted = updater.run(false, kOffer);
  EXPECT_FALSE(notRestarted.ok);
  EXPECT_EQ(notRestarted.error, "the update installed but the launcher could not restart: no such file");

  EXPECT_EQ(log.since(), (std::vector<std::string>{
                             "updating launcher to 1.40.0", "update failed: the update server returned HTTP 502",
                             "updating launcher to 1.40.0", "update failed: cannot replace the launcher: Permission denied",
                             "updating launcher to 1.40.0",
                             "restart failed: the update installed but the launcher could not restart: no such file"}));
}

TEST(SelfUpdater, ASecondRequestWhileOneInstallsIsRefused) {
  SelfUpdateReply second;
  SelfUpdater* self = nullptr;
  SelfUpdater updater({.install = [&](const UpdateInfo& offer) -> Result<fs::path> {
                         // The second request runs on its own thread and is joined inside the
                         // install step, so the first is certainly still active. It has to be
                         // refused at once: if it waited for its turn, the join would never
                         // return.
                         std::thread([&] { second = self->run(false, offer); }).join();
                         return fs::path("/opt/korval/korval-launcher");
                       },
                       .restart = [](const fs::path&) -> Status { return {}; }});
  // The install step needs the updater that is being built from it, so it goes through this
  // pointer, which must be set before the first run.
  self = &updater;
  EXPECT_TRUE(updater.run(false, kOffer).ok);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error, "the launcher is already being updated — wait for it to finish");
  EXPECT_TRUE(updater.run(false, kOffer).ok) << "free again afterwards";
}

}  // namespace korval
