/*
 * Checks the rules for content packs from index to selection: parsing the index, vetting the paths
 * in a pack's manifest, building the sync plan and picking the enabled packs. Input is read from
 * JSON fixtures or built in code, so no server or client folder is involved. Refusals are mostly
 * compared by their text, so rewording an error in the code under test breaks these tests as well.
 */
#include "content/packs.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "content/content_support.h"

namespace korval {
namespace {

using testkit::fileEntry;
using testkit::fixtureManifest;
using testkit::fixtureText;

// Hands a parse error back instead of reporting it, because the refusal tests need to look at its
// text.
Result<PackIndex> indexFixture(std::string_view name) {
  return parsePackIndex(fixtureText("content/packs/" + std::string(name)));
}

// Derives the manifest address from the id, so pack("a") points at "a/manifest.json".
PackEntry pack(std::string id, std::string name = "") {
  PackEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.manifest = e.id + "/manifest.json";
  return e;
}

TEST(ParsePackIndex, ReadsEntriesWhateverTheKeysLetterCase) {
  auto idx = indexFixture("index.json");
  ASSERT_TRUE(idx) << idx.error().text();
  ASSERT_EQ(idx->packs.size(), 2u);
  const PackEntry& hd = idx->packs[0];
  EXPECT_EQ(hd.id, "hd");
  // Parsing keeps the blanks around a name; packPhase is what trims them, as its own test shows.
  EXPECT_EQ(hd.name, "  HD textures ");
  // This size does not fit in 32 bits, so a narrower field or conversion on the way would show
  // here.
  EXPECT_EQ(hd.size, 123456789012);
  EXPECT_EQ(hd.files, 12);
  EXPECT_EQ(hd.manifest, "hd/manifest.json");
  EXPECT_EQ(idx->packs[1].description, "");  // null leaves it empty

  // Comparing the dumped text also fixes the order of the keys, and shows that the manifest
  // address stays relative, as the index wrote it.
  EXPECT_EQ(dumpJSON(packRow(idx->packs[1], true, false), -1),
            R"({"id":"dxvk","name":"","description":"","size":2,"files":2,)"
            R"("manifest":"../renderers/dxvk.json?rev=3","enabled":true,"installed":false})");
  EXPECT_TRUE(
      indexFixture("index-no-schema.json").error().text().starts_with("pack index schema 0 "));
}

TEST(ParsePackIndex, RefusesTheWholeIndexForOneBadPack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index-schema-2.json", "pack index schema 2 is not 1 — this launcher cannot read it"},
      {"index-absolute-manifest.json",
       R"(pack "evil" names an absolute manifest url (https://evil.example/m.json); a pack manifest must be relative to the index)"},
      {"index-protocol-relative.json",
       R"(pack "evil" names an absolute manifest url (//evil.example/m.json); a pack manifest must be relative to the index)"},
      {"index-other-scheme.json",
       R"(pack "evil" names an absolute manifest url (file:///etc/passwd); a pack manifest must be relative to the index)"},
      {"index-blank-id.json", "pack 1 has no id"},
      {"index-blank-manifest.json", R"(pack "hd" has no manifest url)"},
      {"index-unparseable-manifest.json",
       R"(pack "hd" has an unparseable manifest url: invalid URL escape "%zz")"},
      {"index-control-character.json",
       R"(pack "hd" has an unparseable manifest url: invalid control character in URL)"},
      {"index-size-as-text.json",
       "pack index is not valid JSON: packs[0].size: expected an integer"},
      {"index-not-an-object.json", "pack index is not valid JSON: top level: expected an object"},
      {"index-truncated.json", "pack index is not valid JSON: …"},
  };
  for (const auto& [fixture, want] : cases) {
    SCOPED_TRACE(fixture);
    auto idx = indexFixture(fixture);
    ASSERT_FALSE(idx);
    // A wanted text ending in "…" is only a beginning, since the JSON parser's own words follow
    // it. The ellipsis takes three bytes in UTF-8, which is why three are cut off; all other texts
    // must match in full.
    if (want.ends_with("…"))
      EXPECT_TRUE(idx.error().text().starts_with(want.substr(0, want.size() - 3)))
          << idx.error().text();
    else
      EXPECT_EQ(idx.error().text(), want);
  }
}

TEST(ParsePackIndex, ReadsNoFurtherThanTheLimit) {
  std::string index =
      R"({"schema": 1, "packs": [{"id": "a", "manifest": "a.json", "description": ")";
  // Read whole, this would be valid JSON. The description alone fills the limit, so the closing
  // quote and brackets lie beyond it and the part that is read ends inside a string.
  index += std::string(kPackIndexLimit, 'x') + R"("}]})";
  auto idx = parsePackIndex(index);
  ASSERT_FALSE(idx);
  EXPECT_TRUE(idx.error().text().starts_with("pack index is not valid JSON: "))
      << idx.error().text();
}

TEST(PackPathAllowed, AdmitsDataAndTheThreeRootFilesOnly) {
  // Both kinds of slash are admitted after Data, and two dots inside a name, as in "a..b.mpq", are
  // not a step to the parent folder.
  for (const char* ok :
       {"d3d9.dll", "dxgi.dll", "dxvk.conf", "Data/patch-x.mpq", "Data/enUS/patch-enUS-4.mpq",
        "Data\\patch-x.mpq", "Data/.hidden", "Data/a..b.mpq"})
    EXPECT_TRUE(packPathAllowed(ok)) << ok;

  auto hostile = parseJSON(fixtureText("content/packs/hostile-paths.json"));
  ASSERT_TRUE(hostile && hostile->is_array());
  for (const auto& p : *hostile) {
    std::string path = p.get<std::string>();
    EXPECT_FALSE(packPathAllowed(path)) << quote(path);
    // Behind an allowed path, it still refuses the whole manifest.
    Manifest m;
    m.files = {fileEntry("Data/ok.mpq"), fileEntry(path)};
    auto st = validatePackManifest(m);
    ASSERT_FALSE(st) << quote(path);
    EXPECT_EQ(st.error().text(), "pack manifest names " + quote(path) +
                                     ", which is not one of the three approved client-root files "
                                     "and is outside Data/ — refusing the whole pack");
    // Asking for the filter alone must fail too, so that a caller cannot obtain one for a refused
    // manifest.
    EXPECT_FALSE(packKeepFilter(m));
  }
}

// The fixtures pass through decodeManifest first, and fixtureManifest fails the test if that
// refuses them, so each refusal here is the pack rules' own. "Data/.. /Wow.exe" shows why a check
// for the Data/ prefix is not enough: Windows drops the blank after the dots, and the path would
// then lead out of Data.
TEST(ValidatePackManifest, JudgesDecodedManifestsTheClientRulesLetThrough) {
  EXPECT_TRUE(validatePackManifest(fixtureManifest("packs/manifest-good.json")));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"manifest-wow-exe.json", "Wow.exe"},
      {"manifest-windows-dots.json", "Data/.. /Wow.exe"},
      {"manifest-addon.json", "Interface/AddOns/Evil/Evil.lua"},
  };
  for (const auto& [fixture, path] : cases) {
    SCOPED_TRACE(fixture);
    auto st = validatePackManifest(fixtureManifest("packs/" + fixture));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("pack manifest names " + quote(path) + ", "))
        << st.error().text();
  }
}

TEST(PackKeepFilter, AdmitsExactlyTheManifestsOwnPaths) {
  auto keep = packKeepFilter(fixtureManifest("packs/manifest-good.json"));
  ASSERT_TRUE(keep) << keep.error().text();
  EXPECT_TRUE((*keep)(fileEntry("Data/patch-x.mpq")));
  // The filter compares paths as the manifest spells them and does not turn one slash into the
  // other, so this one passes with backslashes while the next is refused with them.
  EXPECT_TRUE((*keep)(fileEntry("Data\\enUS\\patch-enUS-4.mpq")));
  EXPECT_FALSE((*keep)(fileEntry("Data\\patch-x.mpq")));  // exact spelling only
  EXPECT_FALSE((*keep)(fileEntry("Data/other.mpq")));
  // An approved client-root name is not enough: this manifest does not list the file, so the
  // filter leaves it out.
  EXPECT_FALSE((*keep)(fileEntry("d3d9.dll")));
  EXPECT_FALSE((*keep)(fileEntry("Wow.exe")));
}

TEST(PackJobPlan, ResolvesTheManifestAgainstTheIndex) {
  auto idx = indexFixture("index.json");
  ASSERT_TRUE(idx);
  const std::string indexURL = "https://realm.example/downloads/packs/index.json?v=2";
  auto plan = packJobPlan(indexURL, idx->packs[1], fixtureManifest("packs/manifest-good.json"));
  ASSERT_TRUE(plan) << plan.error().text();
  // The address is resolved from the index's folder: "../" leads from /downloads/packs/ up to
  // /downloads/, and the manifest's own "rev=3" takes the place of the index's "v=2".
  EXPECT_EQ(plan->source, "https://realm.example/downloads/renderers/dxvk.json?rev=3");
  EXPECT_TRUE(plan->keep(fileEntry("dxgi.dll")));

  // Building a plan validates the manifest as well, so a bad one yields the validation error and
  // no plan to run.
  auto refused =
      packJobPlan(indexURL, idx->packs[0], fixtureManifest("packs/manifest-wow-exe.json"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("pack manifest names \"Wow.exe\""));
}

TEST(PackPhase, NamesThePackOrItsId) {
  EXPECT_EQ(packPhase(pack("hd", "  HD textures ")), "Checking HD textures");
  // A name of nothing but blanks counts as missing, and the id stands in for it.
  EXPECT_EQ(packPhase(pack("hd", " ")), "Checking hd");
}

TEST(SelectEnabledPacks, TakesIndexOrderAndReportsPacksNoLongerListed) {
  PackIndex idx;
  idx.schema = 1;
  idx.packs = {pack("a"), pack("b"), pack("c")};
  // The ids are deliberately out of index order. The selection follows the index, giving a then c,
  // while the ids without a match keep the order they were enabled in. Pack b is listed but not
  // enabled, so it appears in neither list.
  PackSelection sel = selectEnabledPacks(idx, {"gone", "c", "a", "Gone2", "B"});
  std::vector<std::string> ids;
  for (const auto& p : sel.packs) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(sel.gone, (std::vector<std::string>{"gone", "Gone2", "B"}));  // ids compare exactly

  EXPECT_TRUE(selectEnabledPacks(idx, {}).packs.empty());
  EXPECT_EQ(
      packGoneNote("hd"),
      "content pack hd is enabled but is no longer in the index — nothing will sync it; untick "
      "it to remove its files");
  EXPECT_EQ(packSkippedNote("hd", Error("boom")), "skipping content pack hd: boom");
  EXPECT_EQ(packIndexFailedNote(Error("boom")), "could not check content packs: boom");
}

}  // namespace
}  // namespace korval
