#include "content/packfiles.h"

#include <gtest/gtest.h>

#include "content/content_support.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using testkit::fileEntry;
using testkit::fixtureManifest;
using testkit::readText;
using testkit::ScratchDir;
using testkit::writeText;

Manifest packOf(std::vector<std::string> paths) {
  Manifest m;
  for (auto& p : paths) m.files.push_back(fileEntry(std::move(p), 10));
  return m;
}

TEST(DeletePackFiles, RemovesTheListedFilesOnly) {
  ScratchDir client;
  writeText(client / "dxgi.dll", "x");
  writeText(client / "Data/patch-x.mpq", "x");
  writeText(client / "Data/enUS/keep.mpq", "x");
  writeText(client / "Data/sub/inner.mpq", "x");
  Manifest m = packOf({"dxgi.dll", "Data\\patch-x.mpq", "Data/missing.mpq", "Data/sub"});
  ASSERT_TRUE(deletePackFiles(client.path(), m));
  EXPECT_FALSE(fs::exists(client / "dxgi.dll"));
  EXPECT_FALSE(fs::exists(client / "Data/patch-x.mpq"));
  EXPECT_TRUE(fs::exists(client / "Data/enUS/keep.mpq"));
  EXPECT_TRUE(fs::exists(client / "Data/sub/inner.mpq"));  // a folder is left alone
  EXPECT_EQ(packBytes(m), 40);  // every listed file counts, present or not
}

TEST(DeletePackFiles, DeletesNothingForAHostileManifest) {
  ScratchDir client;
  writeText(client / "Wow.exe", "game");
  writeText(client / "Data/patch-x.mpq", "x");
  auto st = deletePackFiles(client.path(), fixtureManifest("packs/manifest-wow-exe.json"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with(
      "refusing to delete anything for this pack: pack manifest names \"Wow.exe\", "));
  EXPECT_TRUE(fs::exists(client / "Wow.exe"));
  EXPECT_TRUE(fs::exists(client / "Data/patch-x.mpq"));  // listed before the bad path, still there
}

TEST(DeletePackFiles, NeverDeletesThroughALinkedFolder) {
  ScratchDir scratch;
  fs::path client = scratch / "client";
  writeText(scratch / "elsewhere/patch-x.mpq", "not the client's");
  writeText(scratch / "elsewhere/target.txt", "kept");
  fs::create_directories(client);
  writeText(client / "dxgi.dll", "x");
  fs::create_directory_symlink(scratch / "elsewhere", client / "Data");

  auto st = deletePackFiles(client, packOf({"dxgi.dll", "Data/patch-x.mpq"}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "refusing to delete \"Data/patch-x.mpq\": " +
                                   (client / "Data").string() + " is a link to another folder");
  EXPECT_FALSE(fs::exists(client / "dxgi.dll"));  // removed before the refusal, stays removed
  EXPECT_EQ(readText(scratch / "elsewhere/patch-x.mpq"), "not the client's");

  // A listed file that is itself a link: the link goes, what it points at stays.
  fs::remove(client / "Data");
  fs::create_directories(client / "Data");
  fs::create_symlink(scratch / "elsewhere/target.txt", client / "Data/patch-x.mpq");
  ASSERT_TRUE(deletePackFiles(client, packOf({"Data/patch-x.mpq"})));
  EXPECT_FALSE(fs::is_symlink(client / "Data/patch-x.mpq"));
  EXPECT_EQ(readText(scratch / "elsewhere/target.txt"), "kept");
}

TEST(DeletePackFiles, NeedsAClientFolder) {
  auto st = deletePackFiles("", packOf({"dxgi.dll"}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), R"(refusing to delete "dxgi.dll": no install folder is configured)");
}

}  // namespace
}  // namespace korval
