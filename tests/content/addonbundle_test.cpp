/*
 * Checks the functions that work out add-on folders from the file paths in a bundle manifest,
 * without looking at the disk for them. The folder taken from a path decides which add-ons are
 * required, which files a selection keeps and which TOC describes a folder. Two tests share the
 * fixture addons/bundle.json, so a change to it shifts the expected lists in both.
 */
#include "content/addonbundle.h"

#include <gtest/gtest.h>

#include "content/content_support.h"

namespace korval {
namespace {

using testkit::fileEntry;
using testkit::fixtureManifest;

// A path needs the exact prefix, a folder name that is not empty and something below that folder;
// both kinds of slash are accepted. A "." or ".." part at any depth refuses the whole path instead
// of being resolved.
TEST(AddonFolder, TakesTheFolderRightUnderInterfaceAddOns) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Interface/AddOns/Foo/Foo.toc", "Foo"},
      {"Interface\\AddOns\\Foo\\x.lua", "Foo"},
      {"Interface/AddOns/Foo/deep/er/x.lua", "Foo"},
      {"Interface/AddOns/Foo.toc", std::nullopt},
      {"Interface/AddOns//x.lua", std::nullopt},
      {"Interface/AddOns/", std::nullopt},
      {"Data/patch.mpq", std::nullopt},
      {"Data\\patch.mpq", std::nullopt},
      {"interface/addons/Foo/x", std::nullopt},  // the prefix is exact
      {"Interface/AddOns/../Foo/x.lua", std::nullopt},
      {"Interface/AddOns/./x.lua", std::nullopt},
      // Climbing out further down would put the file outside its folder (Wow.exe here).
      {"Interface/AddOns/Foo/../../../Wow.exe", std::nullopt},
      {"Interface\\AddOns\\Foo\\sub\\..\\..\\Bar\\x.lua", std::nullopt},
      {"Interface/AddOns/Foo/./x.lua", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(addonFolder(path), want) << path;
}

TEST(RequiredAddons, AreTheFoldersWithoutAnyOptionalFile) {
  Manifest bundle = fixtureManifest("addons/bundle.json");
  EXPECT_EQ(requiredAddons(bundle), (std::set<std::string>{"Core"}));

  // The player picks only A, and Core comes along through the required set. The kept files stay in
  // manifest order.
  KeepFilter keep = addonKeepFilter({"A"}, requiredAddons(bundle));
  std::vector<std::string> kept;
  for (const auto& f : bundle.files)
    if (keep(f)) kept.push_back(f.path);
  EXPECT_EQ(kept, (std::vector<std::string>{
                      "Interface/AddOns/Core/Core.toc", "Interface/AddOns/Core/Core.lua",
                      "Interface/AddOns/A/A.toc", "Interface/AddOns/A/a.lua"}));
  // Selecting a name that escapes, or a file outside the add-on folders, admits nothing more.
  KeepFilter odd = addonKeepFilter({"..", "Sneaky", "Data"}, {});
  // With no required folders passed in, even Core is left out, so nothing at all may be kept.
  for (const auto& f : bundle.files) EXPECT_FALSE(odd(f)) << f.path;
}

// A TOC counts only when it lies directly in its folder and bears the folder's name in any case,
// so b.TOC serves B. The path is handed on as the manifest spells it, backslashes included.
TEST(AddonTOCRefs, FindOneTOCPerFolderIgnoringCase) {
  Manifest bundle = fixtureManifest("addons/bundle.json");
  std::vector<std::pair<std::string, std::string>> refs;
  for (const auto& r : addonTOCRefs(bundle)) refs.emplace_back(r.folder, r.file.path);
  EXPECT_EQ(refs, (std::vector<std::pair<std::string, std::string>>{
                      {"Core", "Interface/AddOns/Core/Core.toc"},
                      {"A", "Interface/AddOns/A/A.toc"},
                      {"B", "Interface/AddOns/B/b.TOC"},
                      {"C", "Interface\\AddOns\\C\\C.toc"}}));  // not C/extra/C.toc; Solo has none

  Manifest other;
  other.files = {fileEntry("Interface/AddOns/Foo/Bar.toc")};
  EXPECT_TRUE(addonTOCRefs(other).empty());
}

TEST(KeepKnownDeps, DropsDependenciesOutsideTheBundle) {
  std::map<std::string, AddonMeta> meta = {
      {"A", {"", "", "", {"B", "LibStub", "b", "A"}}},
      {"B", {"", "", "", {}}},
  };
  keepKnownDeps(meta, {"A", "B"});
  // LibStub is not in the bundle, and "b" goes because names are compared with case. A's
  // dependency on itself stays; grouping ignores such links by itself.
  EXPECT_EQ(meta["A"].deps, (std::vector<std::string>{"B", "A"}));
}

}  // namespace
}  // namespace korval
