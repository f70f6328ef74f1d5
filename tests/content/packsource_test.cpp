// The pack index source against the test realm's packs: one download per change tag, the last
// good index kept through every kind of failure, the errors when nothing was read yet.
#include "content/packsource.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fixtures.h"
#include "support/realm_fixture.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

namespace fs = std::filesystem;

const std::string kIndexPath = "/downloads/packs/index.json";

class PackSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testkit::DevRealm::start({.args = {"--packs", testkit::hostPath(packsDir())}});
    ASSERT_TRUE(started) << started.error().text();
    realm = std::move(*started);
  }
  fs::path packsDir() const { return scratch.path() / "packs"; }
  size_t indexDownloads() {
    auto log = realm->requests(kIndexPath);
    size_t n = 0;
    for (const auto& r : log.value_or(json::array()))
      if (r["method"] == "GET") ++n;
    return n;
  }
  std::vector<std::string> names(const PackIndex& idx) {
    std::vector<std::string> out;
    for (const auto& p : idx.packs) out.push_back(p.name);
    return out;
  }

  testkit::ScratchDir scratch;
  std::unique_ptr<testkit::DevRealm> realm;
};

TEST_F(PackSourceTest, DownloadsTheIndexAgainOnlyWhenItsTagMoves) {
  PackSource src(realm->packIndexUrl(), http::Client::status());
  auto first = src.get();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(names(*first), (std::vector<std::string>{"DXVK renderer", "Sharper world textures"}));
  ASSERT_TRUE(src.get());
  EXPECT_EQ(indexDownloads(), 1u);

  std::ofstream(packsDir() / "hd-patch" / ".pack.json") << R"({"name": "Crisp textures"})";
  ASSERT_TRUE(realm->republishPacks());
  auto moved = src.get();
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(names(*moved), (std::vector<std::string>{"DXVK renderer", "Crisp textures"}));
  EXPECT_EQ(indexDownloads(), 2u);

  // The pack's manifest lies beside the index, its files below it.
  auto manifest = src.manifestFor(moved->packs[0]);
  ASSERT_TRUE(manifest) << manifest.error().text();
  ASSERT_EQ(manifest->files.size(), 2u);
  EXPECT_EQ(manifest->files[0].path, "dxgi.dll");
  EXPECT_EQ(manifest->baseUrl, realm->url("/downloads/packs/dxvk/files/"));
}

// Each failure of the realm: what a source that read nothing yet says (its error begins with the
// text given), and that a source with a good index keeps serving it.
TEST_F(PackSourceTest, KeepsTheLastGoodIndexThroughFailuresAndNamesThemWithoutOne) {
  struct Case {
    std::string name;
    std::function<void()> breakIt;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"server error", [&] { ASSERT_TRUE(realm->addFault({{"kind", "status"}, {"value", 500}, {"path", kIndexPath}})); },
       "pack index: HTTP 500"},
      {"withdrawn", [&] { ASSERT_TRUE(realm->addFault({{"kind", "status"}, {"value", 404}, {"path", kIndexPath}})); },
       "pack index: HTTP 404"},
      {"schema 2",
       [&] { ASSERT_TRUE(realm->putDocument(kIndexPath, testkit::fixtureText("content/packs/index-schema-2.json"))); },
       "pack index schema 2 is not 1 — this launcher cannot read it"},
      {"absolute manifest url",
       [&] { ASSERT_TRUE(realm->putDocument(kIndexPath, testkit::fixtureText("content/packs/index-absolute-manifest.json"))); },
       "pack \"evil\" names an absolute manifest url (https://evil.example/m.json); a pack manifest must be "
       "relative to the index"},
      // Only the first MiB is read: the rest of a longer index never arrives, so it cannot parse.
      {"too long",
       [&] {
         ASSERT_TRUE(realm->putDocument(kIndexPath, R"({"schema": 1, "packs": [])" + std::string(kPackIndexLimit, ' ') + "}"));
       },
       "pack index is not valid JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackSource cached(realm->packIndexUrl(), http::Client::status());
    ASSERT_TRUE(cached.get());
    c.breakIt();
    auto kept = cached.get();
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_EQ(kept->packs.size(), 2u);

    PackSource fresh(realm->packIndexUrl(), http::Client::status());
    auto refused = fresh.get();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with(c.error)) << refused.error().text();
    ASSERT_TRUE(realm->clearFaults());
    ASSERT_TRUE(realm->removeDocuments());
  }
}

TEST(PackSource, WithoutAnIndexAddressPacksAreOff) {
  PackSource src("", http::Client::status());
  auto idx = src.get();
  ASSERT_FALSE(idx);
  EXPECT_EQ(idx.error().text(), "no pack index is configured");
}

}  // namespace
}  // namespace korval
