// Links planted in a folder the launcher fills: none of them is written through, and the
// ones that cannot simply be replaced are refused with an error that names them.
#include "base/beneath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/fs.h"
#include "support/scratch_dir.h"

using namespace korval;
using namespace korval::testkit;

namespace {

// Gives each test a client folder, root, and a separate folder holding one file, secret, that no
// operation under root may change. A test plants a link inside root, runs a file helper against
// it, then calls expectOutsideUntouched.
class BeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "WTF");
    fs::create_directories(outside);
    writeText(secret, "the player's own file");
    // Mode 0600 differs from the 0644 that the writers below ask for, so a mode change made
    // through a link would show as well as changed text.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Creates missing parents first. create_symlink throws if the name is taken, so tests that plant
  // the same link again remove it in between.
  void plant(const fs::path& link, const fs::path& to) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(to, link);
  }
  // The file outside the folder is as it was, and nothing new appeared beside it.
  void expectOutsideUntouched() {
    EXPECT_EQ(readText(secret), "the player's own file");
    EXPECT_EQ(modeOf(secret), 0600u);
    // Counts the folder's entries; the one expected is secret itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }

  // Members are initialised in the order of declaration: scratch has to come before the paths
  // built from it, and outside before secret.
  ScratchDir scratch;
  fs::path root = scratch / "client";
  fs::path outside = scratch / "elsewhere";
  fs::path secret = outside / "secret";
};

TEST_F(BeneathTest, ATemporaryOrPartFileThatIsALinkIsReplacedNotWrittenThrough) {
  // Each case pairs the place of the planted link with the operation that needs that name for its
  // own file. For the two Config.wtf writers that is the temporary name, not the final one.
  const std::vector<std::pair<fs::path, std::function<Status()>>> cases = {
      {root / "WTF" / "Config.wtf.tmp",
       [&] { return writeFileAtomicBeneath(root, root / "WTF" / "Config.wtf", "SET a \"1\"\r\n", 0644); }},
      {root / "WTF" / "Config.wtf.tmp",
       [&] { return writeFileAtomic(root / "WTF" / "Config.wtf", "SET a \"1\"\r\n", 0644); }},
      {root / "Wow.exe.part", [&]() -> Status {
         auto f = openBeneath(root, root / "Wow.exe.part", OpenBeneath::Fresh);
         if (!f) return fail(f.error());
         return {};
       }},
  };
  for (const auto& [link, write] : cases) {
    SCOPED_TRACE(link.string());
    plant(link, secret);
    auto st = write();
    ASSERT_TRUE(st) << st.error().text();
    expectOutsideUntouched();
    // Holds both when the temporary has been renamed away and when a regular file now stands
    // there. The remove after it clears the name for the next case and does nothing if it is
    // already free.
    EXPECT_FALSE(fs::is_symlink(link));
    fs::remove(link);
  }
  EXPECT_EQ(readText(root / "WTF" / "Config.wtf"), "SET a \"1\"\r\n");
}

TEST_F(BeneathTest, ALinkOnTheWayIsRefusedByName) {
  // Each case holds the link, its target and an operation that would have to pass through the
  // link. Results that carry a value are reduced to a Status so that one loop can check them all.
  const std::vector<std::tuple<fs::path, fs::path, std::function<Status()>>> cases = {
      // An existing part to resume, a link to a file elsewhere.
      {root / "Wow.exe.part", secret, [&]() -> Status {
         auto f = openBeneath(root, root / "Wow.exe.part", OpenBeneath::Append);
         if (!f) return fail(f.error());
         return {};
       }},
      // A folder that leads elsewhere: created folders, files and renames into it.
      {root / "Data", outside, [&] { return createFoldersBeneath(root, root / "Data" / "enUS"); }},
      {root / "Data", outside, [&] {
         return writeFileAtomicBeneath(root, root / "Data" / "realmlist.wtf", "set realmlist x\r\n");
       }},
      {root / "Data", outside, [&] {
         writeText(root / "x.part", "x");
         return renameBeneath(root, root / "x.part", root / "Data" / "x");
       }},
      {root / "Data", outside, [&]() -> Status {
         auto text = readFileBeneath(root, root / "Data" / "secret");
         if (!text) return fail(text.error());
         return {};
       }},
  };
  for (const auto& [link, to, write] : cases) {
    SCOPED_TRACE(link.string());
    plant(link, to);
    auto st = write();
    ASSERT_FALSE(st);
    // The error names the link rather than the path asked for: a request for Data/enUS is refused
    // with the path of Data.
    EXPECT_EQ(st.error().text(), "refusing the link \"" + link.string() + "\" (it points to \"" +
                                     to.string() +
                                     "\"): the launcher does not follow links in the folders it fills");
    expectOutsideUntouched();
    // Removes the link and not its target; the next case may plant the same name again.
    fs::remove(link);
  }
}

TEST_F(BeneathTest, AFileWithAnotherNameIsNotWrittenIntoAndRemovalTakesTheLinkItself) {
  // A hard link is no symbolic link but a second name for the same file, so writing into the part
  // in place would change secret too.
  fs::create_hard_link(secret, root / "Wow.exe.part");
  auto opened = openBeneath(root, root / "Wow.exe.part", OpenBeneath::Write);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("it has further names (a hard link)"), std::string::npos)
      << opened.error().text();

  plant(root / "Data", outside);
  // The same link is met in two roles: as a folder on the way it stops the removal, as the last
  // name it is itself what gets removed.
  EXPECT_FALSE(removeBeneath(root, root / "Data" / "secret"));  // not through the link
  EXPECT_TRUE(removeBeneath(root, root / "Data"));
  // symlink_status looks at the link itself, so one left behind would be noticed wherever it
  // points.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Data")));
  expectOutsideUntouched();
}

TEST_F(BeneathTest, PathsOutsideTheRootAreRefused) {
  auto st = createFoldersBeneath(root, scratch / "other");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "\"" + (scratch / "other").string() + "\" is not inside \"" + root.string() + "\"");
}

}  // namespace
