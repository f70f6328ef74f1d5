#include "content/toc.h"

#include <gtest/gtest.h>

#include "content/toctext.h"
#include "support/fixtures.h"

namespace korval {
namespace {

using testkit::fixtureText;

AddonMeta metaOf(std::string_view bytes) {
  AddonMeta meta;
  applyTOC(meta, bytes);
  return meta;
}

TEST(TocField, ReadsTheFirstHeaderLineForTheKey) {
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"keys ignore case", "## title: My Add-on\n", "Title", "My Add-on"},
      {"a localised key is another key", "## Title-deDE: Mein Addon\n## Title: Mine\n", "Title",
       "Mine"},
      {"only the localised key", "## Title-deDE: Mein Addon\n", "Title", ""},
      {"first line wins", "## Title: One\n## Title: Two\n", "Title", "One"},
      {"escapes removed", "## Title: |cff00ff00Green|r Tools\n", "Title", "Green Tools"},
      {"carriage return trimmed", "## Notes: Windows line  \r\n", "Notes", "Windows line"},
      {"spaces around the marks", "   ##   Notes   :   spaced out\n", "Notes", "spaced out"},
      {"an empty value runs into the next line", "## Notes:\n## Author: Someone\n", "Notes",
       "## Author: Someone"},
      {"a key with metacharacters is literal", "## X-Curse-Project-Name: Foo\n## XaCurse: no\n",
       "X-Curse-Project-Name", "Foo"},
      {"a dot in the key matches only a dot", "## X-Cat: wrong\n", "X.Cat", ""},
      {"needs the two number signs", "# Title: Single\nTitle: None\n", "Title", ""},
      {"not a header when text precedes it", "x ## Title: Inline\n", "Title", ""},
      {"missing", "## Interface: 30300\n", "Title", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tocField(c.text, c.key), c.want);
  }
}

TEST(StripUIEscapes, RemovesColourTextureAtlasAndLineBreakCodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"|cFF00ff00Green|r", "Green"},
      {"|TInterface\\Icons\\INV_Misc_Bag_08:16|t Bags", "Bags"},
      {"|A:groupfinder-icon:16:16|a Finder", "Finder"},
      {"one|ntwo", "onetwo"},
      {"|cff00ff0short|r", "|cff00ff0short"},  // seven hex digits: not a colour code
      {"|Tnever closed", "|Tnever closed"},    // a texture without its end stays as text
      {"||pipes|| stay", "||pipes|| stay"},
      {"  |r  ", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stripUIEscapes(in), want) << in;
}

TEST(AddonCategory, AliasesHeadersAndFallsBackOnKeywords) {
  struct Case {
    std::string value, title, notes, want;
  };
  const std::vector<Case> cases = {
      {"Bags", "", "", "Bags & Inventory"},
      {"  BAGS  ", "", "", "Bags & Inventory"},
      {"Combat, PvP", "", "", "Raid & Combat"},
      {"Something Else", "", "", "Something Else"},
      {",Bags", "", "", ""},  // the part before the comma is empty and has no alias
      {"ADDON_CATEGORY_BAGS", "Raid Frames", "", "Raid & Combat"},
      {"ADDON", "Raid Frames", "", "ADDON"},     // one word is not a constant
      {"", "Raid Frames", "", "Raid & Combat"},  // "raid" (rule 2) before "raid frame" (rule 7)
      {"", "Mail Helper", "keeps your bank tidy", "Bags & Inventory"},  // rule 3 before rule 6
      {"", "Kit", "a LIBRARY for everyone", "Tools"},
      {"", "Kit", "", "Other"},
      {"", "", "", "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " / " + c.title);
    EXPECT_EQ(addonCategory(c.value, c.title, c.notes), c.want);
  }
}

TEST(CurseProjectName, IsLeftOutWhenTheTitleRepeatsIt) {
  const std::string toc = "## X-Curse-Project-Name: Foo Timers\n";
  EXPECT_EQ(curseProjectName(toc, "Foo Timers - Core"), "");
  EXPECT_EQ(curseProjectName(toc, "FOO"), "");  // the title inside the name
  EXPECT_EQ(curseProjectName(toc, "FT Core"), "Foo Timers");
  EXPECT_EQ(curseProjectName(toc, ""), "Foo Timers");
  EXPECT_EQ(curseProjectName("## Title: x\n", "x"), "");
}

TEST(ParseTOCDeps, AccumulatesEveryDependencyHeader) {
  EXPECT_EQ(parseTOCDeps("## Dependencies: LibA, LibB\n## RequiredDeps: LibB, LibC\n"),
            (std::vector<std::string>{"LibA", "LibB", "LibC"}));
  EXPECT_EQ(
      parseTOCDeps("## deps: a\r\n## REQUIREDDEPENDENCIES: b\r\n## Dep: no\n## OptionalDeps: c\n"),
      (std::vector<std::string>{"a", "b"}));
  // Exact comparison: names differing in case are two names.
  EXPECT_EQ(parseTOCDeps("## Deps: Lib, lib, Lib\n"), (std::vector<std::string>{"Lib", "lib"}));
  EXPECT_TRUE(parseTOCDeps("## Title: none\nDeps: not a header\n").empty());
}

TEST(ApplyTOC, FillsTheRecordFromHostileAndOddlyEncodedFiles) {
  const AddonMeta german{
      "Gegenstandsanzeige", "Zeigt Gegenstände über €-Preise", "Other", {"Ace3"}};
  struct Case {
    const char* fixture;
    AddonMeta want;
  };
  const std::vector<Case> cases = {
      // A byte-order mark in front of the first header line does not hide it.
      {"utf8-bom.toc", {"Bag Sorter", "Sorts your bags", "Bags & Inventory", {"LibStub"}}},
      {"utf16le-bom.toc", german},
      {"utf16be-bom.toc", german},
      {"windows-1252.toc", german},
      // An empty Notes line takes the next line; the category is cut at its comma.
      {"crlf.toc",
       {"Green Tools", "## Author: Someone", "Raid & Combat", {"LibA", "LibB", "LibC"}}},
      // Markup and control characters stay text for the page to escape; dependency names keep
      // whatever they say (the add-on list keeps only names it knows).
      {"hostile.toc",
       {"<img src=x onerror=alert(1)> Evil",
        "\"quotes\" & \x1b[31mansi\x1b[0m |Tnever closed",
        "Tools",
        {"../../Wow", "|cffff0000Red|r", "LibA"}}},
      {"binary.toc", {std::string("Buried\0Name", 11), "", "Other", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string bytes = fixtureText(std::string("content/toc/") + c.fixture);
    ASSERT_FALSE(bytes.empty());
    AddonMeta got = metaOf(bytes);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.notes, c.want.notes);
    EXPECT_EQ(got.category, c.want.category);
    EXPECT_EQ(got.deps, c.want.deps);
  }
}

TEST(ApplyTOC, NotesFallBackOnTheProjectNameAndEmptyInputGivesOther) {
  EXPECT_EQ(metaOf("## Title: FT Core\n## X-Curse-Project-Name: Foo Timers\n").notes, "Foo Timers");
  EXPECT_EQ(metaOf("## Title: Foo Timers - Core\n## X-Curse-Project-Name: Foo Timers\n").notes, "");
  EXPECT_EQ(metaOf(""), (AddonMeta{"", "", "Other", {}}));
}

TEST(TocText, ReadsOnlyTheFirstQuarterMebibyteInWholeLines) {
  std::string big = "## Title: Big\n";
  const std::string line = "## Notes: filler filler filler filler filler filler filler\n";
  while (big.size() < kTOCLimit + 4096) big += line;
  big += "## Deps: Late\n";
  std::string text = tocText(big);
  EXPECT_LE(text.size(), kTOCLimit);
  EXPECT_TRUE(text.ends_with(line));
  AddonMeta meta = metaOf(big);
  EXPECT_EQ(meta.title, "Big");
  EXPECT_TRUE(meta.deps.empty());  // past the limit

  // One endless line cut inside a two-byte character: the text stays UTF-8, not Windows-1252.
  std::string oneLine = "## Title: " + std::string(kTOCLimit - 11, 'a') + "\xC3\xA4" + "tail";
  std::string cut = tocText(oneLine);
  EXPECT_EQ(cut.size(), kTOCLimit - 1);
  EXPECT_EQ(cut.find('\xC3'), std::string::npos);
}

TEST(TocText, DecodesByMarkAndFallsBackOnWindows1252) {
  EXPECT_EQ(tocText("\xEF\xBB\xBF"
                    "abc"),
            "abc");
  EXPECT_EQ(tocText("caf\xC3\xA9"), "café");  // valid UTF-8 is kept as is
  EXPECT_EQ(tocText("caf\xE9 \x80"), "café €");
  EXPECT_EQ(tocText(std::string("\xFF\xFE"
                                "a\0\x3D\xD8\x00\xDE",
                                8)),
            "a\xF0\x9F\x98\x80");  // pair
  EXPECT_EQ(tocText(std::string("\xFF\xFE"
                                "\x3D\xD8"
                                "a\0",
                                6)),
            "\xEF\xBF\xBD"
            "a");                                            // lone half
  EXPECT_EQ(tocText(std::string("\xFE\xFF\0a\0", 5)), "a");  // odd byte dropped
  EXPECT_EQ(tocText("\xED\xA0\x80"),
            "\xC3\xAD\xC2\xA0\xE2\x82\xAC");  // surrogate in UTF-8: not UTF-8
}

}  // namespace
}  // namespace korval
