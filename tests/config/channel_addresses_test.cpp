/*
 * Checks how the channel setting leads to manifest addresses and a client folder. A setting that
 * is not dev counts as live. Live addresses come from the settings or the built-in defaults; a
 * developer address or folder is the one set for it, or else is derived from the live one. The
 * tests change a Config through update and compare the resulting strings.
 */
#include <gtest/gtest.h>

#include "config/config.h"

namespace korval {
namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture. A test that needs a
// captured value, like the next one, calls update itself.
std::unique_ptr<Config> configWith(void (*change)(ConfigData&)) {
  auto cfg = std::make_unique<Config>();
  cfg->update(change);
  return cfg;
}

TEST(ClientChannel, DevInAnyCaseWithSpacesElseLive) {
  struct Case {
    const char* setting;
    const char* want;
  } cases[] = {{" DEV ", "dev"}, {"Dev", "dev"}, {"dev", "dev"}, {"\tdev\n", "dev"},
               {"beta", "live"}, {"", "live"},   {"devel", "live"}, {"d ev", "live"}};
  // Spaces, tabs and line ends are trimmed at the ends only: "d ev" stays broken and means live,
  // as does the longer word devel.
  for (const auto& c : cases) {
    Config cfg;
    cfg.update([&](ConfigData& d) { d.channel = c.setting; });
    EXPECT_EQ(cfg.clientChannel(), c.want) << "[" << c.setting << "]";
    EXPECT_EQ(cfg.onDevChannel(), std::string(c.want) == "dev");
  }
  EXPECT_EQ(channelDisplayName("dev"), "developer build");
  EXPECT_EQ(channelDisplayName("live"), "live");
}

TEST(DevSiblingURL, ReplacesTheLastPathElementOrKeepsTheBase) {
  struct Case {
    const char* base;
    const char* override;
    const char* want;
  } cases[] = {
      {"https://r.test/downloads/manifest.json", "", "https://r.test/downloads/manifest-dev.json"},
      {"https://r.test/addons/manifest.json", "", "https://r.test/addons/manifest-dev.json"},
      {"https://r.test/downloads/manifest.json?v=2#top", "",
       "https://r.test/downloads/manifest-dev.json?v=2#top"},
      {"http://127.0.0.1:8080/m.json", "", "http://127.0.0.1:8080/manifest-dev.json"},
      {"https://r.test/downloads/", "", "https://r.test/downloads/"},
      {"https://r.test", "", "https://r.test"},
      {"not a url", "", "not a url"},
      {"https://r.test/downloads/manifest.json", "  https://other.test/dev.json ",
       "https://other.test/dev.json"},
      {"https://r.test/downloads/manifest.json", "   ", "https://r.test/downloads/manifest-dev.json"},
  };
  // The last path element is replaced whatever its name, so m.json also becomes manifest-dev.json,
  // while query and fragment stay. A base without such an element comes back unchanged. An
  // override counts once something is left after trimming.
  for (const auto& c : cases) EXPECT_EQ(devSiblingURL(c.base, c.override), c.want) << c.base;
}

TEST(ManifestURLs, LiveIsTheSettingOrTheDefaultAndDevSitsBesideIt) {
  auto blank = configWith([](ConfigData& d) { d.manifestUrl = "  "; });
  EXPECT_EQ(blank->manifestURLFor("live"), defaultManifestURL());
  EXPECT_EQ(blank->manifestURLFor("dev"), devSiblingURL(defaultManifestURL(), ""));
  EXPECT_EQ(blank->addonManifestURLFor("live"), defaultAddonManifestURL());

  auto dev = configWith([](ConfigData& d) {
    d.channel = "Dev";
    d.manifestUrl = " https://r.test/dl/manifest.json?x=1 ";
    d.addonManifestUrl = "https://r.test/addons/manifest.json";
    d.devAddonManifestUrl = "https://elsewhere.test/dev-addons.json";
  });
  EXPECT_EQ(dev->clientManifestURL(), "https://r.test/dl/manifest-dev.json?x=1");
  // The channel is an argument here, so the live address can be had while the setting says Dev.
  EXPECT_EQ(dev->manifestURLFor("live"), "https://r.test/dl/manifest.json?x=1");
  EXPECT_EQ(dev->channelAddonManifestURL(), "https://elsewhere.test/dev-addons.json")
      << "a set developer add-on address is used as it is";
  EXPECT_EQ(dev->addonManifestURLFor("live"), "https://r.test/addons/manifest.json");

  auto slash = configWith([](ConfigData& d) {
    d.channel = "dev";
    d.manifestUrl = "https://r.test/dl/";
  });
  EXPECT_EQ(slash->clientManifestURL(), "https://r.test/dl/") << "nothing to put a sibling beside";
}

TEST(DevDirFor, TheOwnFolderOrOneBesideTheLiveClient) {
  auto own = configWith([](ConfigData& d) {
    d.installDir = "/g/WoW";
    d.devInstallDir = " /g/Dev ";
  });
  EXPECT_EQ(devDirFor(*own), "/g/Dev");
  // The trailing slash has to go before the suffix is added: "/g/WoW/" gives "/g/WoW-dev" beside
  // the client, not a folder named "-dev" inside it.
  auto derived = configWith([](ConfigData& d) { d.installDir = "/g/WoW/"; });
  EXPECT_EQ(devDirFor(*derived), "/g/WoW-dev");
}

}  // namespace
}  // namespace korval
