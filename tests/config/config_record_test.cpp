// The Config record's helpers: client folders and paths, delivered optional files, packs,
// the password accessors and the private-network test.
#include <gtest/gtest.h>

#include "base/ip_address.h"
#include "config/config.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::ScratchDir;

// Sets up Config objects in memory through update() and checks what their helper methods answer,
// touching the disk only where the presence of Wow.exe matters. The client folder depends on three
// fields together, installDir, channel and devInstallDir, so withClient sets them in one step, and
// clientDir, wowExe, installed and clientPath are checked against them. The tests for delivered
// files, packs and passwords call the methods in sequence on one object, so their order matters.
// Two free functions, derivedDevDir and isTailnetAddr, are checked with plain tables.
std::unique_ptr<Config> withClient(const std::string& installDir, const std::string& channel = "",
                                   const std::string& devDir = "") {
  auto cfg = std::make_unique<Config>();
  cfg->update([&](ConfigData& d) {
    d.installDir = installDir;
    d.channel = channel;
    d.devInstallDir = devDir;
  });
  return cfg;
}

// Backslashes count as separators and the path is resolved before it is judged, so "a/../b" is
// fine while "a/../../b" climbs out. "." and "a/.." are refused as well, because they name the
// client folder itself and not something inside it. Error texts quote the path as it was given.
TEST(ClientPath, KeepsManifestPathsInsideTheClientFolder) {
  auto cfg = withClient("/games/WoW");
  struct Case {
    const char* rel;
    const char* want;  // full path, or the error text
    bool ok;
  } cases[] = {
      {"Data\\enUS\\realmlist.wtf", "/games/WoW/Data/enUS/realmlist.wtf", true},
      {"Data/enUS/realmlist.wtf", "/games/WoW/Data/enUS/realmlist.wtf", true},
      {"a/../b", "/games/WoW/b", true},
      {"./Data//x.MPQ", "/games/WoW/Data/x.MPQ", true},
      {"C:/x", "path must be relative: C:/x", false},
      {"c:\\x", "path must be relative: c:\\x", false},
      {"z:x", "path must be relative: z:x", false},
      {"/x", "path must be relative: /x", false},
      {"\\\\server\\share", "path must be relative: \\\\server\\share", false},
      {"a/../../b", "path escapes install dir: a/../../b", false},
      {"..", "path escapes install dir: ..", false},
      {".", "path escapes install dir: .", false},
      {"a/..", "path escapes install dir: a/..", false},
      {"..\\Wow.exe", "path escapes install dir: ..\\Wow.exe", false},
      {"   ", "empty path", false},
      {"", "empty path", false},
  };
  for (const auto& c : cases) {
    auto p = cfg->clientPath(c.rel);
    if (c.ok) {
      ASSERT_TRUE(p) << c.rel << ": " << p.error().text();
      // As paths: Windows joins with its own separator.
      EXPECT_EQ(*p, fs::path(c.want)) << c.rel << " gave " << p->string();
    } else {
      ASSERT_FALSE(p) << c.rel << " gave " << p->string();
      EXPECT_EQ(p.error().text(), c.want);
    }
  }
}

TEST(ClientPath, RefusesWhenNoClientFolderIsConfigured) {
  // Spaces alone count as no folder; otherwise files would be placed under a directory with a
  // blank name.
  auto cfg = withClient("  ");
  auto p = cfg->clientPath("Data/x.MPQ");
  ASSERT_FALSE(p) << p->string();
  EXPECT_EQ(p.error().text(), "no install folder is configured");
}

// The channel is trimmed and compared without case, and only "dev" with a non-blank folder of its
// own leaves the live folder: "beta" stays on /g/WoW. separateDevDir looks at the configured
// folder and not at the channel, so it is true even on "live".
TEST(ClientDir, FollowsTheChannelAndItsOwnFolder) {
  struct Case {
    const char* channel;
    const char* devDir;
    const char* want;
    bool separate;
  } cases[] = {
      {"", "", "/g/WoW", false},           {"live", "/g/Dev", "/g/WoW", true},
      {" DEV ", "  /g/Dev  ", "/g/Dev", true}, {"dev", "   ", "/g/WoW", false},
      {"beta", "/g/Dev", "/g/WoW", true},
  };
  for (const auto& c : cases) {
    auto cfg = withClient("/g/WoW", c.channel, c.devDir);
    EXPECT_EQ(cfg->clientDir(), c.want) << c.channel << "|" << c.devDir;
    EXPECT_EQ(cfg->separateDevDir(), c.separate) << c.channel << "|" << c.devDir;
    EXPECT_EQ(cfg->wowExe(), fs::path(c.want) / "Wow.exe");
  }
}

TEST(Installed, NeedsWowExeAsAFile) {
  ScratchDir s;
  auto cfg = withClient(s.path().string());
  EXPECT_FALSE(cfg->installed());
  fs::create_directory(s / "Wow.exe");
  EXPECT_FALSE(cfg->installed()) << "a folder named Wow.exe is no client";
  fs::remove(s / "Wow.exe");
  testkit::writeText(s / "Wow.exe", "MZ");
  EXPECT_TRUE(cfg->installed());
}

// Trailing separators of both kinds are removed before "-dev" is added, or the result would be a
// folder inside the client. When nothing remains, as with "///", the answer is empty rather than a
// bare "-dev".
TEST(DerivedDevDir, ProposesASiblingFolder) {
  struct Case {
    const char* dir;
    const char* want;
  } cases[] = {{"/g/WoW", "/g/WoW-dev"}, {" /g/WoW/ ", "/g/WoW-dev"}, {"C:\\Games\\WoW\\", "C:\\Games\\WoW-dev"},
               {"///", ""},              {"  ", ""},                  {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(derivedDevDir(c.dir), c.want) << c.dir;
}

TEST(Delivered, MarksOnceInOrderAndForgetsByPrefix) {
  Config cfg;
  cfg.update([](ConfigData& d) { d.deliveredOptional = {"Interface/AddOns/A/a.toc"}; });
  EXPECT_TRUE(cfg.wasDelivered("Interface/AddOns/A/a.toc"));
  // Of the four paths two are added: A is already listed and the second B repeats the first.
  // Existing entries keep their place and new ones follow in the order given.
  cfg.markDelivered({"Interface/AddOns/B/b.toc", "Interface/AddOns/A/a.toc", "Interface/AddOns/AB/x",
                     "Interface/AddOns/B/b.toc"});
  EXPECT_EQ(cfg.snapshot().deliveredOptional,
            (std::vector<std::string>{"Interface/AddOns/A/a.toc", "Interface/AddOns/B/b.toc",
                                      "Interface/AddOns/AB/x"}));
  // The closing slash matters: without it the prefix would also match the AB folder, which has to
  // stay.
  cfg.forgetDelivered("Interface/AddOns/A/");
  EXPECT_EQ(cfg.snapshot().deliveredOptional,
            (std::vector<std::string>{"Interface/AddOns/B/b.toc", "Interface/AddOns/AB/x"}));
  EXPECT_FALSE(cfg.wasDelivered("Interface/AddOns/A/a.toc"));
  EXPECT_TRUE(cfg.wasDelivered("Interface/AddOns/AB/x"));
}

TEST(Packs, EnablingMovesToTheEndAndDisablingRemovesEveryCopy) {
  Config cfg;
  cfg.update([](ConfigData& d) { d.enabledPacks = {"a", "b", "a", "c"}; });
  EXPECT_TRUE(cfg.packEnabled("a"));
  EXPECT_FALSE(cfg.packEnabled("A"));
  // Both old copies of "a" are removed before one is appended, so a, b, a, c becomes b, c, a.
  cfg.setPackEnabled("a", true);
  EXPECT_EQ(cfg.enabledPackIds(), (std::vector<std::string>{"b", "c", "a"}));
  cfg.setPackEnabled("b", false);
  cfg.setPackEnabled("c", false);
  cfg.setPackEnabled("a", false);
  EXPECT_FALSE(cfg.anyPackEnabled());
}

TEST(Password, SessionOrSavedAndForgetClearsBoth) {
  Config cfg;
  cfg.setPassword("typed");
  EXPECT_EQ(cfg.currentPassword(), "typed");
  EXPECT_EQ(cfg.snapshot().password, "") << "not to be saved";

  // The flag has to be set before setPassword, which decides at that moment whether the password
  // also goes into the data that is saved.
  cfg.update([](ConfigData& d) { d.savePassword = true; });
  cfg.setPassword("kept");
  EXPECT_EQ(cfg.snapshot().password, "kept");
  EXPECT_EQ(cfg.currentPassword(), "kept");

  // Forgetting also switches savePassword off, so a password typed afterwards is not stored unless
  // the player asks again.
  cfg.forgetPassword();
  EXPECT_EQ(cfg.currentPassword(), "");
  EXPECT_FALSE(cfg.snapshot().savePassword);
}

TEST(IsTailnetAddr, OnlyTheSharedAddressSpace) {
  struct Case {
    const char* ip;
    bool want;
  } cases[] = {{"100.64.0.0", true},          {"100.127.255.255", true}, {"100.101.102.103", true},
               {"100.63.255.255", false},     {"100.128.0.0", false},    {"10.0.0.1", false},
               {"::ffff:100.64.1.2", true},   {"::ffff:6440:102", true}, {"::ffff:10.0.0.1", false},
               {"64:ff9b::100.64.1.2", false}, {"::100.64.1.2", false},  {"fd7a:115c:a1e0::1", false},
               {"100.64.1", false},           {"100.064.1.2", false},    {"korval.ts.net", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(isTailnetAddr(c.ip), c.want) << c.ip;
}

}  // namespace
}  // namespace korval
