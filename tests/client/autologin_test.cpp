// The auto-login file that the realm's patch reads in the client: written only where the patch
// is and the password is saved, removed otherwise, and never able to break out of its string.
#include "client/launch.h"

#include <gtest/gtest.h>

#include "client/client_support.h"

using namespace korval;
using namespace korval::testkit;

TEST(WriteAutoLogin, UnsavedPasswordRemovesEveryAutoLoginFile) {
  ClientFixture c({"enUS", "deDE"});
  for (const char* locale : {"enUS", "deDE"}) writeText(autoLoginFile(c, locale), "old");
  writeText(legacyAutoLoginPath(*c.cfg), "old");
  c.cfg->setPassword("typed this run");  // not saved
  auto wrote = writeAutoLogin(*c.cfg);
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote);
  EXPECT_FALSE(fs::exists(autoLoginFile(c, "enUS")));
  EXPECT_FALSE(fs::exists(autoLoginFile(c, "deDE")));
  EXPECT_FALSE(fs::exists(legacyAutoLoginPath(*c.cfg)));
}

// Remembering the password works on any realm; the file for the patch is only written where
// the patch is, so no plain-text copy lies in a client that would never read it.
TEST(WriteAutoLogin, NoPatchNoPlainTextFile) {
  ClientFixture c;
  savePasswordWithPatch(c, "s3cret");
  fs::remove(c.dir / "Data" / "patch-kvAL-4.MPQ");
  writeText(autoLoginFile(c, "enUS"), "old");
  auto wrote = writeAutoLogin(*c.cfg);
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote);
  EXPECT_FALSE(fs::exists(autoLoginFile(c, "enUS")));
  EXPECT_EQ(c.cfg->currentPassword(), "s3cret");
}

TEST(WriteAutoLogin, ValuesCannotLeaveTheLuaString) {
  ClientFixture c;
  c.set([](ConfigData& d) { d.account = "Pl\"ayer"; });
  savePasswordWithPatch(c, "pa\\ss\"word\n}os.exit()");
  ASSERT_TRUE(writeAutoLogin(*c.cfg));
  std::string text = readText(autoLoginFile(c, "enUS"));
  EXPECT_NE(text.find("\taccount  = \"Player\",\n\tpassword = \"password}os.exit()\",\n}\n"),
            std::string::npos)
      << text;
}

TEST(WriteAutoLogin, SavedPasswordWithoutLocaleFolder) {
  ClientFixture c(std::vector<std::string>{});
  savePasswordWithPatch(c, "s3cret");
  auto wrote = writeAutoLogin(*c.cfg);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().text(), "no locale folder found under " + (c.dir / "Data").string() +
                                      " — is the client installed?");
}
