#include "updates/releases.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace korval {

namespace {
const std::string kApi = "http://10.0.0.5:3000/api/v1/repos/korval/launcher/releases";
}

TEST(ExternalAddresses, OnlyAbsoluteWebAddresses) {
  EXPECT_EQ(safeExternalURL(" https://realm.example/downloads/a.exe "), "https://realm.example/downloads/a.exe");
  EXPECT_EQ(safeExternalURL("HTTP://Realm.example"), "http://Realm.example/");
  for (const char* bad : {"", "/downloads/a.exe", "file:///etc/passwd", "javascript:alert(1)",
                          "ftp://realm.example/a.exe", "https://", "https://bad host/x"})
    EXPECT_EQ(safeExternalURL(bad), "") << bad;
}

TEST(ExternalAddresses, ForgeAddressesMoveOntoTheAPIHost) {
  EXPECT_EQ(onAPIHost("https://forge.internal/attachments/3?x=1", kApi), "http://10.0.0.5:3000/attachments/3?x=1");
  // Without a usable API address the address is only checked.
  EXPECT_EQ(onAPIHost("https://forge.internal/a", "not a url"), "https://forge.internal/a");
  // A scheme the API host shares is no excuse for one that is not a web address.
  EXPECT_EQ(onAPIHost("file:///etc/passwd", kApi), "");
  EXPECT_EQ(onAPIHost("", kApi), "");
  EXPECT_EQ(onAPIHost("/attachments/3", kApi), "");
}

TEST(Releases, TheHighestPublishedReleaseOfThisPlatform) {
  auto list = parseReleases(testkit::fixtureText("updates/releases.json"));
  ASSERT_TRUE(list) << list.error().text();

  // Prerelease 1.41.0 and the draft are skipped, "nightly" does not parse, and of the two
  // 1.40.2 the first listed wins.
  auto linux = newerRelease("1.39.1", kApi, *list, kLinuxArtefact);
  ASSERT_TRUE(linux);
  EXPECT_EQ(linux->version, "1.40.2");
  EXPECT_EQ(linux->url, "http://10.0.0.5:3000/korval/launcher/releases/tag/v1.40.2");
  EXPECT_EQ(linux->download, "http://10.0.0.5:3000/attachments/3");
  EXPECT_EQ(linux->size, 8388608);
  EXPECT_EQ(linux->sha256, "");

  auto windows = newerRelease("1.39.1", kApi, *list, kWindowsArtefact);
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->download, "http://10.0.0.5:3000/attachments/2");
  EXPECT_EQ(windows->size, 9437184);

  EXPECT_FALSE(newerRelease("1.40.2", kApi, *list, kLinuxArtefact));
  EXPECT_FALSE(newerRelease("dev", kApi, *list, kLinuxArtefact));
}

TEST(Releases, ALinuxLauncherNeverPicksAnotherPlatformsAsset) {
  std::vector<ReleaseAsset> windowsOnly{{"source.tar.gz", "https://f/1", 10}, {"KorvalLauncher.exe", "https://f/2", 20}};
  EXPECT_FALSE(pickAsset(windowsOnly, kLinuxArtefact));
  EXPECT_EQ(pickAsset(windowsOnly, kWindowsArtefact)->name, "KorvalLauncher.exe");
  // The Windows build falls back to the first asset when none ends in ".exe".
  EXPECT_EQ(pickAsset({{"launcher.zip", "https://f/3", 5}}, kWindowsArtefact)->name, "launcher.zip");
  EXPECT_FALSE(pickAsset({}, kWindowsArtefact));

  // A newer release without a Linux build is still named, with nothing to download.
  auto offer = newerRelease("1.0", kApi, {{"v1.1", false, false, "https://forge.internal/r/1.1", windowsOnly}},
                            kLinuxArtefact);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, "1.1");
  EXPECT_EQ(offer->download, "");
  EXPECT_EQ(offer->size, 0);
}

TEST(Releases, ListsOfTheWrongShapeAreUnreadable) {
  EXPECT_TRUE(parseReleases("null").value().empty());
  for (const char* bad : {R"({"tag_name": "v1"})", R"([{"tag_name": 1.5}])", R"([{"draft": "no"}])",
                          R"([{"assets": [{"size": "big"}]}])", R"([{"assets": {"name": "x"}}])", "[1]", "[{"})
    EXPECT_FALSE(parseReleases(bad)) << bad;
}

}  // namespace korval
