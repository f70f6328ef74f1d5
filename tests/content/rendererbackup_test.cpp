#include "content/rendererbackup.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "content/content_support.h"
#include "content/renderercopy.h"
#include "support/links.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using testkit::modeOf;
using testkit::readText;
using testkit::ScratchDir;
using testkit::sha256Hex;
using testkit::writeText;

// A scratch folder with a client folder, a backup folder beside it, and a file outside both
// that no operation may change.
struct RendererFolders {
  ScratchDir scratch;
  fs::path client = scratch / "client";
  fs::path backups = scratch / "state/renderer-backups";
  fs::path outside = scratch / "outside/precious.txt";
  fs::path target = client / "realm.dll";

  RendererFolders() {
    fs::create_directories(client);
    fs::create_directories(scratch / "state");
    writeText(outside, "precious");
  }
  fs::path backupOf(std::string_view data) const { return backups / (sha256Hex(data) + ".dll"); }
  // Names left in the client folder besides realm.dll.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(client))
      if (e.path().filename() != "realm.dll") names.push_back(e.path().filename().string());
    return names;
  }
};

TEST(RendererBackupPath, NamesOnlyDigests) {
  const fs::path dir = "/state/renderer-backups";
  EXPECT_EQ(rendererBackupPath(dir, std::string(64, 'A')).value(),
            dir / (std::string(64, 'a') + ".dll"));
  for (std::string bad : {std::string(""), std::string(63, 'a'), std::string(65, 'a'),
                          std::string("../../../../etc/passwd"), std::string(60, 'a') + "/../",
                          std::string(63, 'a') + "g"}) {
    auto p = rendererBackupPath(dir, bad);
    EXPECT_FALSE(p) << bad;
  }
}

TEST(BackupRenderer, KeepsEachDllOnceUnderItsHashInAnOwnerOnlyFolder) {
  RendererFolders fx;
  EXPECT_EQ(backupRenderer(fx.backups, fx.target).value(), "");  // nothing to keep
  EXPECT_FALSE(fs::exists(fx.backups));

  writeText(fx.target, "dll one");
  auto h = backupRenderer(fx.backups, fx.target);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(*h, sha256Hex("dll one"));
  EXPECT_EQ(readText(fx.backupOf("dll one")), "dll one");
  if (testkit::kPosixModes) {
    EXPECT_EQ(modeOf(fx.backups), 0700u);
  }
  if (testkit::kPosixModes) {
    EXPECT_EQ(modeOf(fx.backupOf("dll one")), 0600u);
  }
  EXPECT_TRUE(
      logSnapshot().back().ends_with("renderer rollback copy: " + fx.backupOf("dll one").string()));

  // An intact backup is not written again (a second name for it still reaches the same file);
  // a damaged one is.
  fs::create_hard_link(fx.backupOf("dll one"), fx.scratch / "watch");
  EXPECT_EQ(backupRenderer(fx.backups, fx.target).value(), *h);
  writeText(fx.scratch / "watch", "damaged");
  EXPECT_EQ(readText(fx.backupOf("dll one")), "damaged") << "the intact backup was written again";
  EXPECT_EQ(backupRenderer(fx.backups, fx.target).value(), *h);
  EXPECT_EQ(readText(fx.backupOf("dll one")), "dll one");
  EXPECT_FALSE(fs::exists(fx.backupOf("dll one").string() + ".part"));
}

TEST(BackupRenderer, NeverWritesThroughALink) {
  RendererFolders fx;
  writeText(fx.target, "dll one");

  // The backup folder itself is a link out of the state folder.
  if (!testkit::plantSymlink(fx.outside.parent_path(), fx.backups))
    GTEST_SKIP() << testkit::kNoLinksHere;
  auto refused = backupRenderer(fx.backups, fx.target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "renderer backup folder " + fx.backups.string() + " is not a folder");
  EXPECT_EQ(fs::directory_iterator(fx.outside.parent_path())->path(), fx.outside);  // nothing added
  fs::remove(fx.backups);

  // Links planted under the backup's own name and its ".part" name are replaced, not followed.
  fs::create_directories(fx.backups);
  fs::path backup = fx.backupOf("dll one");
  ASSERT_TRUE(testkit::plantSymlink(fx.outside, backup));
  ASSERT_TRUE(testkit::plantSymlink(fx.outside, backup.string() + ".part"));
  ASSERT_TRUE(backupRenderer(fx.backups, fx.target));
  EXPECT_FALSE(fs::is_symlink(backup));
  EXPECT_EQ(readText(backup), "dll one");
  EXPECT_EQ(readText(fx.outside), "precious");
}

TEST(CopyRendererFile, CreatesAnOwnerOnlyFileAndNeverWritesThroughALink) {
  RendererFolders fx;
  writeText(fx.client / "from", "new");
  writeText(fx.client / "to", "older and longer");
  fs::permissions(fx.client / "to", fs::perms(0644));
  ASSERT_TRUE(copyRendererFile(fx.client / "from", fx.client / "to"));
  EXPECT_EQ(readText(fx.client / "to"), "new");
  if (testkit::kPosixModes) {
    EXPECT_EQ(modeOf(fx.client / "to"), 0600u);
  }

  // A link under the destination's name is replaced by a new file; what it pointed to stays.
  if (!testkit::plantSymlink(fx.outside, fx.client / "link"))
    GTEST_SKIP() << testkit::kNoLinksHere;
  ASSERT_TRUE(copyRendererFile(fx.client / "from", fx.client / "link"));
  EXPECT_FALSE(fs::is_symlink(fx.client / "link"));
  EXPECT_EQ(readText(fx.client / "link"), "new");
  EXPECT_EQ(readText(fx.outside), "precious");
  auto missing = copyRendererFile(fx.client / "nope", fx.client / "to");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
}

TEST(InstallRendererFile, ReplacesTheDllAndKeepsTheOneItReplaced) {
  RendererFolders fx;
  writeText(fx.target, "old dll");
  writeText(fx.client / "realm.dll.part", "new dll");
  ASSERT_TRUE(installRendererFile(fx.backups, fx.client / "realm.dll.part", fx.target, false));
  EXPECT_EQ(readText(fx.target), "new dll");
  EXPECT_EQ(readText(fx.backupOf("old dll")), "old dll");
  EXPECT_TRUE(fx.leftovers().empty());

  // No DLL yet: nothing to keep, the new one is simply put there.
  fs::remove(fx.target);
  writeText(fx.client / "realm.dll.part", "first dll");
  ASSERT_TRUE(installRendererFile(fx.backups, fx.client / "realm.dll.part", fx.target, false));
  EXPECT_EQ(readText(fx.target), "first dll");
  EXPECT_FALSE(fs::exists(fx.backupOf("first dll")));
}

TEST(InstallRendererFile, LeavesEverythingAsItWasWhenItCannotFinish) {
  RendererFolders fx;
  writeText(fx.target, "old dll");
  writeText(fx.client / "realm.dll.part", "new dll");
  auto running = installRendererFile(fx.backups, fx.client / "realm.dll.part", fx.target, true);
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().text(), "close World of Warcraft before replacing its renderer");
  EXPECT_EQ(readText(fx.target), "old dll");
  EXPECT_FALSE(fs::exists(fx.backups));

  // The new file vanished before its rename: the previous DLL is moved back.
  auto missing = installRendererFile(fx.backups, fx.client / "gone.part", fx.target, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().text().starts_with("cannot put " + fx.target.string() + " in place: "))
      << missing.error().text();
  EXPECT_EQ(readText(fx.target), "old dll");
  EXPECT_EQ(fx.leftovers(), (std::vector<std::string>{"realm.dll.part"}));
}

// A realm.dll that is a link to a file elsewhere is neither read into the backups (a
// rollback would write those bytes back into the client) nor replaced: the player hears why.
TEST(InstallRendererFile, RefusesALinkedDllAndReadsNothingThroughIt) {
  RendererFolders fx;
  if (!testkit::plantSymlink(fx.outside, fx.target))
    GTEST_SKIP() << testkit::kNoLinksHere;
  writeText(fx.client / "realm.dll.part", "new dll");
  const std::string sentence = fx.target.string() + " is a link to " + fx.outside.string() +
                               " — the launcher neither reads nor replaces a renderer through a "
                               "link; put the DLL itself there and try again";
  auto backup = backupRenderer(fx.backups, fx.target);
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().text(), sentence);
  auto installed = installRendererFile(fx.backups, fx.client / "realm.dll.part", fx.target, false);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text(), sentence);
  EXPECT_TRUE(fs::is_symlink(fx.target));
  EXPECT_EQ(readText(fx.outside), "precious");
  EXPECT_FALSE(fs::exists(fx.backupOf("precious")));
  EXPECT_FALSE(fs::exists(fx.backups));

  // Nor is a link read when it is the source of a copy.
  auto copied = copyRendererFile(fx.target, fx.client / "copy");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text(), "cannot read " + fx.target.string() + ": it is a link");
  EXPECT_FALSE(fs::exists(fx.client / "copy"));
}

TEST(InstallRendererBackup, StepsBackToAVerifiedBackup) {
  RendererFolders fx;
  writeText(fx.target, "previous dll");
  auto previous = backupRenderer(fx.backups, fx.target);
  ASSERT_TRUE(previous);
  writeText(fx.target, "current dll");

  ASSERT_TRUE(installRendererBackup(fx.backups, *previous, fx.target, false));
  EXPECT_EQ(readText(fx.target), "previous dll");
  EXPECT_EQ(readText(fx.backupOf("current dll")), "current dll");  // the way forward again
  EXPECT_TRUE(fx.leftovers().empty());

  EXPECT_EQ(installRendererBackup(fx.backups, "xyz", fx.target, false).error().text(),
            "invalid rollback checksum");
  writeText(fx.backupOf("current dll"), "tampered");
  EXPECT_EQ(
      installRendererBackup(fx.backups, sha256Hex("current dll"), fx.target, false).error().text(),
      "rollback backup failed checksum verification");
  auto running = installRendererBackup(fx.backups, *previous, fx.target, true);
  ASSERT_FALSE(running);
  EXPECT_EQ(readText(fx.target), "previous dll");
  EXPECT_TRUE(fx.leftovers().empty());  // the restore copy is gone on every way out
}

}  // namespace
}  // namespace korval
