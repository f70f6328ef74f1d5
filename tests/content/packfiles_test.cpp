// Unticking a pack against the delivery record, and the player's files a pack replaced.
#include "content/packfiles.h"

#include <gtest/gtest.h>

#include "content/content_support.h"
#include "content/packbackup.h"
#include "support/links.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using testkit::readText;
using testkit::ScratchDir;
using testkit::sha256Hex;
using testkit::writeText;

// Writes text at path under client and files it in the record under source.
void deliver(DeliveryRecord& record, const fs::path& client, const std::string& source, const std::string& path,
             const std::string& text) {
  writeText(client / path, text);
  record.add(client.string(), source, {path, int64_t(text.size()), sha256Hex(text)});
}

TEST(DeletePackFiles, DeletesWhatThePackDeliveredUnchangedAndNothingElse) {
  ScratchDir client;
  DeliveryRecord record;
  const std::string dir = client.path().string();
  deliver(record, client.path(), "pack:hd", "dxgi.dll", "pack's dll");
  deliver(record, client.path(), "pack:hd", "Data/patch-x.mpq", "pack's archive");
  deliver(record, client.path(), "pack:hd", "Data/gone.mpq", "already deleted");
  deliver(record, client.path(), "client", "Data/patch-3.MPQ", "the client's");
  fs::remove(client / "Data/gone.mpq");
  writeText(client / "Data/patch-x.mpq", "edited by the player");
  writeText(client / "Data/patch-Z.MPQ", "the player's own");

  auto done = deletePackFiles(record, dir, "hd");
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->freed, int64_t(std::string("pack's dll").size()));
  EXPECT_EQ(done->kept, std::vector<std::string>{"Data/patch-x.mpq"});
  EXPECT_FALSE(fs::exists(client / "dxgi.dll"));
  EXPECT_EQ(readText(client / "Data/patch-x.mpq"), "edited by the player");
  EXPECT_EQ(readText(client / "Data/patch-Z.MPQ"), "the player's own");
  EXPECT_EQ(readText(client / "Data/patch-3.MPQ"), "the client's");
  EXPECT_TRUE(record.filesOf(dir, "pack:hd").empty());  // the edited file is the player's now
  EXPECT_EQ(record.filesOf(dir, "client").size(), 1u);

  // A second untick finds nothing of the pack's.
  done = deletePackFiles(record, dir, "hd");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->freed, 0);
}

TEST(DeletePackFiles, NeverDeletesThroughALink) {
  ScratchDir scratch;
  fs::path client = scratch / "client";
  DeliveryRecord record;
  deliver(record, client, "pack:hd", "Data/patch-x.mpq", "the pack's");
  // The folder on the way becomes a link to a copy elsewhere with the very same bytes.
  writeText(scratch / "elsewhere/patch-x.mpq", "the pack's");
  fs::remove_all(client / "Data");
  if (!testkit::plantSymlink(scratch / "elsewhere", client / "Data"))
    GTEST_SKIP() << testkit::kNoLinksHere;
  auto done = deletePackFiles(record, client.string(), "hd");
  EXPECT_FALSE(done);
  EXPECT_EQ(readText(scratch / "elsewhere/patch-x.mpq"), "the pack's");

  // A recorded file that is itself a link is not the launcher's file: it stays, as does its target.
  fs::remove(client / "Data");
  fs::create_directories(client / "Data");
  ASSERT_TRUE(testkit::plantSymlink(scratch / "elsewhere/patch-x.mpq", client / "Data/patch-x.mpq"));
  done = deletePackFiles(record, client.string(), "hd");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kept, std::vector<std::string>{"Data/patch-x.mpq"});
  EXPECT_TRUE(fs::is_symlink(client / "Data/patch-x.mpq"));
  EXPECT_EQ(readText(scratch / "elsewhere/patch-x.mpq"), "the pack's");
}

TEST(PackBackup, KeepsThePlayersFileAndPutsItBackWhenThePlaceIsFree) {
  ScratchDir scratch;
  fs::path client = scratch / "client", backups = scratch / "state/pack-backups";
  writeText(client / "d3d9.dll", "the player's dll");
  writeText(client / "Data/patch-Z.MPQ", "the player's archive");
  ASSERT_TRUE(keepPlayerFile(backups, client.string(), "dxvk", "d3d9.dll"));
  ASSERT_TRUE(keepPlayerFile(backups, client.string(), "dxvk", "Data\\patch-Z.MPQ"));
  EXPECT_FALSE(fs::exists(client / "d3d9.dll"));
  EXPECT_EQ(readText(backups / "dxvk/d3d9.dll"), "the player's dll");
  EXPECT_EQ(readText(backups / "dxvk/Data/patch-Z.MPQ"), "the player's archive");

  // An earlier copy is never overwritten.
  writeText(client / "d3d9.dll", "another");
  auto again = keepPlayerFile(backups, client.string(), "dxvk", "d3d9.dll");
  ASSERT_FALSE(again);
  EXPECT_EQ(readText(client / "d3d9.dll"), "another");
  EXPECT_EQ(readText(backups / "dxvk/d3d9.dll"), "the player's dll");

  // Something stands at d3d9.dll: that copy waits; the archive goes back.
  Restored back = restorePlayerFiles(backups, client.string(), "dxvk");
  EXPECT_EQ(back.restored, std::vector<std::string>{"Data/patch-Z.MPQ"});
  EXPECT_EQ(back.waiting, std::vector<std::string>{"d3d9.dll"});
  EXPECT_EQ(readText(client / "Data/patch-Z.MPQ"), "the player's archive");
  fs::remove(client / "d3d9.dll");
  back = restorePlayerFiles(backups, client.string(), "dxvk");
  EXPECT_EQ(back.restored, std::vector<std::string>{"d3d9.dll"});
  EXPECT_EQ(readText(client / "d3d9.dll"), "the player's dll");
  EXPECT_FALSE(fs::exists(backups / "dxvk"));

  // A link in the player's place is refused, not followed.
  writeText(scratch / "outside.dll", "outside");
  if (!testkit::plantSymlink(scratch / "outside.dll", client / "dxgi.dll"))
    GTEST_SKIP() << testkit::kNoLinksHere;
  EXPECT_FALSE(keepPlayerFile(backups, client.string(), "dxvk", "dxgi.dll"));
  EXPECT_TRUE(fs::is_symlink(client / "dxgi.dll"));
}

}  // namespace
}  // namespace korval
