// The add-on source against the test realm's bundle: change tags and the revision, the
// choice between the developer and the live list, TOC metadata, and refused bundles.
#include "content/addonsource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/fs.h"
#include "support/fixtures.h"
#include "support/log_marker.h"
#include "support/realm_fixture.h"

namespace korval {
namespace {

namespace fs = std::filesystem;

// Gives each test a test realm of its own that serves a bundle from a scratch folder. Tests steer
// the realm by faults, changed files or replaced documents, and judge the source by its answers,
// the realm's request log and the launcher's log.
class AddonSourceTest : public ::testing::Test {
 protected:
  // When the realm does not start, the failed assertion here makes gtest skip the test body, so
  // the tests can use realm without checking it.
  void SetUp() override {
    auto started = testkit::DevRealm::start({.args = {"--addons", testkit::hostPath(bundle.path() / "b")}});
    ASSERT_TRUE(started) << started.error().text();
    realm = std::move(*started);
  }
  // The first address is the wanted list and the second the live one to fall back to; passing the
  // same address twice leaves nothing to fall back to. Without a local reader the TOC files come
  // from the realm.
  std::unique_ptr<AddonSource> source(std::string url, std::string fallback, LocalTOC local = {}) {
    return std::make_unique<AddonSource>(std::move(url), std::move(fallback), http::Client::status(),
                                         std::move(local));
  }
  // Counts downloads only, so that requests with another method to the same path do not spoil the
  // numbers.
  size_t gets(std::string_view path) {
    auto log = realm->requests(path);
    EXPECT_TRUE(log) << log.error().text();
    return size_t(std::count_if(log->begin(), log->end(), [](const json& r) { return r["method"] == "GET"; }));
  }
  // A fault stays in force until clearFaults, so a test that changes the realm's behaviour midway
  // has to clear the earlier one first.
  void fault(json rule) { ASSERT_TRUE(realm->addFault(rule)); }
  fs::path addonFile(std::string_view rel) { return bundle.path() / "b" / "Interface" / "AddOns" / rel; }

  // Declared before realm because members are destroyed in reverse order: the realm goes first,
  // while the folder it serves still exists.
  testkit::ScratchDir bundle;
  std::unique_ptr<testkit::DevRealm> realm;
};

TEST_F(AddonSourceTest, FetchesOnceUntilTheTagMovesAndCountsRevisions) {
  auto src = source(realm->addonListUrl(), realm->addonListUrl());
  EXPECT_TRUE(src->changed());  // nothing cached, the probe found the list
  auto first = src->get();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(src->revision(), 1);
  EXPECT_EQ(first->meta.at("KorvalMeters").title, "Korval Meters");  // colour codes gone
  EXPECT_EQ(first->meta.at("KorvalBags").deps, (std::vector<std::string>{"LibKorval", "KorvalCore"}));
  EXPECT_EQ(first->meta.at("Auction Helper").category, "Auction & Money");  // a space in the folder name

  // Nothing has moved since the first call, so this one is answered from the cache: the counts
  // below stay at one for the list and for a TOC.
  ASSERT_TRUE(src->get());
  EXPECT_FALSE(src->changed());
  EXPECT_EQ(gets("/addons/manifest.json"), 1u);
  EXPECT_EQ(gets("/addons/files/Interface/AddOns/LibKorval/LibKorval.toc"), 1u);
  EXPECT_EQ(src->revision(), 1);

  // Editing the file is not enough. The realm has to publish the bundle again before the source
  // can notice a new tag.
  std::ofstream(addonFile("LibKorval/LibKorval.lua"), std::ios::app) << "-- changed\n";
  ASSERT_TRUE(realm->republishAddons());
  EXPECT_TRUE(src->changed());
  ASSERT_TRUE(src->get());
  // The revision rises from 1 to 2 with the new content, not with the number of calls: get() has
  // run three times by now.
  EXPECT_EQ(src->revision(), 2);
  EXPECT_EQ(gets("/addons/manifest.json"), 2u);

  src->retarget(realm->addonListUrl(), realm->addonListUrl());  // the same pair: nothing moves
  EXPECT_EQ(src->revision(), 2);
}

TEST_F(AddonSourceTest, DeveloperListFallsBackToTheLiveOneWhileItIsGone) {
  // Both statuses say that the list does not exist, so both must lead to the live one. A new
  // source is made in each round, so its revision starts afresh.
  for (int status : {404, 410}) {
    SCOPED_TRACE(status);
    realm->clearFaults();
    auto src = source(realm->devAddonListUrl(), realm->addonListUrl());
    fault({{"kind", "status"}, {"value", status}, {"path", "/addons/manifest-dev.json"}});
    testkit::LogMarker log;
    ASSERT_TRUE(src->get());
    // The second call uses the live list again but must not repeat the explanation, hence the
    // single line expected below.
    ASSERT_TRUE(src->get());
    EXPECT_EQ(src->activeURL(), realm->addonListUrl());
    EXPECT_EQ(log.since(), (std::vector<std::string>{
                               "no add-on list is published for the developer build channel yet — using the live one"}));

    // The list is unreachable for a moment: the source stays on the live one.
    realm->clearFaults();
    // Unlike 404, a 503 does not tell whether a developer list exists, so it must not undo the
    // choice already made.
    fault({{"kind", "status"}, {"value", 503}, {"path", "/addons/manifest-dev.json"}});
    EXPECT_FALSE(src->changed());
    EXPECT_EQ(src->activeURL(), realm->addonListUrl());

    realm->clearFaults();
    EXPECT_TRUE(src->changed());  // the list moved back to the developer one
    ASSERT_TRUE(src->get());
    EXPECT_EQ(src->activeURL(), realm->devAddonListUrl());
    // The first fetch took the live list and this one the developer list; changing lists counts as
    // new content.
    EXPECT_EQ(src->revision(), 2);
    EXPECT_TRUE(log.contains("using the developer build add-on list"));
  }
}

TEST_F(AddonSourceTest, LiveListGoneIsTheFetchError) {
  // The wanted list and the fallback are the same address, so a 404 is reported as the error
  // itself and no line about a developer list is logged.
  auto src = source(realm->addonListUrl(), realm->addonListUrl());
  testkit::LogMarker log;
  fault({{"kind", "status"}, {"value", 404}, {"path", "/addons/manifest.json"}});
  auto got = src->get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "update server returned HTTP 404");
  EXPECT_TRUE(log.since().empty());
  EXPECT_EQ(source("", "")->get().error().text(), "no add-on manifest is configured");
}

TEST_F(AddonSourceTest, BundleThatClimbsOutOfItsFolderIsRefusedAndTheCacheServed) {
  auto hostile = readFile(testkit::fixturePath("content/addons/climbing-bundle.json"));
  ASSERT_TRUE(hostile);
  // Two sources meet the same refused bundle: fresh has never fetched anything, while warm fills
  // its cache before the document is replaced. Only the first may fail.
  auto fresh = source(realm->addonListUrl(), realm->addonListUrl());
  auto warm = source(realm->addonListUrl(), realm->addonListUrl());
  ASSERT_TRUE(warm->get());

  ASSERT_TRUE(realm->putDocument("/addons/manifest.json", *hostile));
  auto refused = fresh->get();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("add-on bundle refused"), std::string::npos) << refused.error().text();
  // A refused bundle must not displace a good one, so the earlier list with LibKorval is still
  // served.
  auto cached = warm->get();
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->meta.contains("LibKorval"));
}

TEST_F(AddonSourceTest, InstalledTOCIsReadInsteadOfDownloadedAndHostileTextStaysText) {
  auto hostile = readFile(testkit::fixturePath("content/toc/hostile.toc"));
  ASSERT_TRUE(hostile);
  std::vector<std::string> asked;
  // The reader offers local text for QuestPing only. For other folders it returns nothing, which
  // sends the source to the realm, as the download count for QuestPingData shows.
  auto src = source(realm->addonListUrl(), realm->addonListUrl(), [&](const std::string& folder) -> std::optional<std::string> {
    asked.push_back(folder);
    if (folder == "QuestPing") return *hostile;
    return std::nullopt;
  });
  auto got = src->get();
  ASSERT_TRUE(got);
  EXPECT_EQ(gets("/addons/files/Interface/AddOns/QuestPing/QuestPing.toc"), 0u);
  EXPECT_EQ(gets("/addons/files/Interface/AddOns/QuestPingData/QuestPingData.toc"), 1u);
  AddonMeta want;
  // The expected title comes from the same parser, so the check is that the local text was used,
  // whatever the parser makes of it.
  applyTOC(want, *hostile);
  EXPECT_EQ(got->meta.at("QuestPing").title, want.title);
  EXPECT_NE(want.title.find('<'), std::string::npos);  // markup is kept as text for the page to escape
}

TEST_F(AddonSourceTest, FailedTOCDownloadLeavesOnlyThatFolderWithoutMetadata) {
  // Only one TOC fails while the list itself arrives, so get() must still succeed and simply hold
  // no entry for LibKorval.
  fault({{"kind", "status"}, {"value", 500}, {"path", "/addons/files/Interface/AddOns/LibKorval/LibKorval.toc"}});
  auto got = source(realm->addonListUrl(), realm->addonListUrl())->get();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->meta.contains("LibKorval"));
  // A dependency on a folder the bundle describes stays even when its TOC could not be read.
  EXPECT_EQ(got->meta.at("KorvalMeters").deps, (std::vector<std::string>{"LibKorval"}));
}

}  // namespace
}  // namespace korval
