/*
 * Checks how the add-on list is put together: add-ons linked by dependencies become one row under
 * a head, and folders that belong to the player are listed apart. Grouping is tried on invented
 * entries built by entry(), and the other tests work in a scratch client folder. The later tests
 * cover the two steps that take a folder name as given, reading its TOC and forming its path,
 * where odd files and names must do no harm.
 */
#include "content/addonlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "base/json.h"
#include "base/text.h"
#include "content/content_support.h"
#include "content/toctext.h"

namespace korval {
namespace {

namespace fs = std::filesystem;

using testkit::fixtureManifest;
using testkit::fixtureText;
using testkit::ScratchDir;
using testkit::writeText;

// Bytes are ten times the file count and the title is made from the name, so sums and the source
// of a row's text can be read off the result.
AddonEntry entry(std::string name, std::vector<std::string> deps, int64_t files = 1,
                 bool installed = true, std::string category = "") {
  AddonEntry e;
  e.name = std::move(name);
  e.files = files;
  e.bytes = files * 10;
  e.installed = installed;
  e.meta.deps = std::move(deps);
  e.meta.title = e.name + " title";
  e.meta.category = std::move(category);
  return e;
}

// name(members) for each group row, in row order.
std::vector<std::string> shape(const std::vector<AddonEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    std::string s = r.name + "(";
    for (size_t i = 0; i < r.members.size(); ++i) s += (i ? "," : "") + r.members[i];
    out.push_back(s + ")");
  }
  return out;
}

// groupAddons wants the entries by name together with a sorted list of the names. The names in a
// case must be unique, since a repeated one would overwrite its entry and still be listed twice.
std::vector<AddonEntry> group(const std::vector<AddonEntry>& list) {
  std::map<std::string, AddonEntry> entries;
  std::vector<std::string> names;
  for (const auto& e : list) {
    entries[e.name] = e;
    names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return groupAddons(entries, names);
}

TEST(GroupAddons, HeadsEachGroupWithItsMostDependedUponMember) {
  struct Case {
    const char* name;
    std::vector<AddonEntry> entries;
    std::vector<std::string> want;
  };
  // In the first cycle each member has one dependent, so the shorter name "Be" heads, although
  // byte order would pick "Alpha". In the last case A joins X and B joins Y as separate groups
  // until Y's link to X merges them; X then leads with two dependents, A and Y, against one for Y.
  // Rows ignore case when sorted but members do not, hence "C(C,a)" between b and Z.
  const std::vector<Case> cases = {
      {"two depend on one", {entry("A", {"B"}), entry("B", {}), entry("C", {"B"})}, {"B(A,B,C)"}},
      {"a cycle: shorter name, then byte order",
       {entry("Alpha", {"Be"}), entry("Be", {"Alpha"})},
       {"Be(Alpha,Be)"}},
      {"a cycle of equal lengths", {entry("B", {"A"}), entry("A", {"B"})}, {"A(A,B)"}},
      {"a chain", {entry("A", {"BB"}), entry("BB", {"C"}), entry("C", {})}, {"C(A,BB,C)"}},
      {"unknown and self deps join nothing",
       {entry("A", {"LibStub"}), entry("B", {"B"}), entry("c", {})},
       {"A(A)", "B(B)", "c(c)"}},
      {"rows sorted without regard to case",
       {entry("b", {}), entry("C", {}), entry("a", {"C"}), entry("Z", {})},
       {"b(b)", "C(C,a)", "Z(Z)"}},
      {"union of two groups through a later link",
       {entry("A", {"X"}), entry("B", {"Y"}), entry("X", {}), entry("Y", {"X"})},
       {"X(A,B,X,Y)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(group(c.entries)), c.want);
  }
}

TEST(GroupAddons, SumsMembersAndTakesTheHeadsText) {
  auto rows =
      group({entry("A", {"B"}, 2, true, "Tools"), entry("B", {}, 3, false), entry("C", {"B"}, 4)});
  ASSERT_EQ(rows.size(), 1u);
  const AddonEntry& g = rows[0];
  // The sums run over A, B and C: 2 + 3 + 4 files, and ten bytes for each.
  EXPECT_EQ(g.files, 9);
  EXPECT_EQ(g.bytes, 90);
  EXPECT_FALSE(g.installed);  // one member misses a file
  EXPECT_EQ(g.meta.title, "B title");
  EXPECT_EQ(g.meta.category, "Other");  // the head has none
  EXPECT_TRUE(g.meta.deps.empty());
  // The head is left out here, though it does appear among the members.
  EXPECT_EQ(g.includes, (std::vector<std::string>{"A", "C"}));
  // Comparing the whole text pins the names and order of the fields, and shows that dependencies
  // and an empty clash list are not written.
  EXPECT_EQ(dumpJSON(ordered_json(g), -1),
            R"({"name":"B","files":9,"bytes":90,"installed":false,"members":["A","B","C"],)"
            R"("includes":["A","C"],"title":"B title","category":"Other"})");
}

TEST(BuildAddonList, ListsOptionalBundleFoldersAndThePlayersOwn) {
  ScratchDir client;
  fs::path addons = client / "Interface/AddOns";
  // Bundle folders: A complete, B missing its file, C present.
  writeText(addons / "A/A.toc", "x");
  writeText(addons / "A/a.lua", "x");
  writeText(addons / "C/C.toc", "x");
  writeText(addons / "C/extra/C.toc", "x");
  writeText(addons / "Solo/Solo.lua", "x");
  // The player's own: one described by its TOC with nested files, one without a TOC.
  writeText(addons / "MyBars/MyBars.toc", "## Title: My Bars\n## Dependencies: A, Missing\n");
  writeText(addons / "MyBars/media/a.tga", "12345");
  // The prefix of the game's own folders is matched with case, so this one is expected among the
  // player's folders below and Blizzard_AuctionUI is not.
  writeText(addons / "blizzard_x/f.lua", "1");
  writeText(addons / "Blizzard_AuctionUI/f.lua", "1");  // the game's own
  writeText(addons / "Core/Core.lua", "1");             // required: never the player's
  writeText(addons / "Lower/x.lua", "1");               // its bundle path had the wrong case
  fs::create_directories(client / "elsewhere/Linked");
  // Neither a link to a folder nor a loose file counts as an add-on of the player; both are absent
  // from the three rows expected below.
  fs::create_directory_symlink(client / "elsewhere/Linked", addons / "Linked");
  writeText(addons / "stray.txt", "not a folder");

  std::map<std::string, AddonMeta> meta = {
      {"A", {"Alpha", "first", "Tools", {"C"}}},
      {"C", {"Charlie", "", "", {}}},
  };
  // The launcher installed A and C; Solo's folder is the player's own of the same name.
  const std::set<std::string> launcher = {"A", "C"};
  // The three callbacks answer whether a bundle file is on disk, whether the launcher installed a
  // folder, and whether a folder is there without the launcher having installed it. Bundle paths
  // may hold backslashes, which are turned before the disk is asked.
  AddonFolders folders{
      [&](const std::string& path) { return fs::exists(client.path() / replaceAll(path, "\\", "/")); },
      [&](const std::string& f) { return launcher.contains(f); },
      [&](const std::string& f) { return !launcher.contains(f) && fs::exists(addons / f); }};
  AddonList list = buildAddonList(fixtureManifest("addons/bundle.json"), meta, folders, addons);

  // A depends on C in the metadata, so both share a row headed by C. Core is required and
  // therefore gets no row.
  EXPECT_EQ(shape(list.addons), (std::vector<std::string>{"B(B)", "C(A,C)", "Solo(Solo)"}));
  EXPECT_FALSE(list.addons[0].installed);
  EXPECT_TRUE(list.addons[0].clash.empty());
  EXPECT_TRUE(list.addons[1].installed);
  EXPECT_TRUE(list.addons[1].clash.empty());
  EXPECT_FALSE(list.addons[2].installed);  // every file is there, but not the launcher's
  // The clash names the folder that is in the way, so that the player's own files are not taken
  // for an installed bundle add-on.
  EXPECT_EQ(list.addons[2].clash, std::vector<std::string>{"Solo"});
  EXPECT_EQ(list.addons[1].files, 4);  // A.toc, a.lua, C.toc, extra/C.toc
  // One term for each of the four files, with the sizes the manifest gives; the files written
  // above hold a single byte.
  EXPECT_EQ(list.addons[1].bytes, 1 + 2 + 8 + 16);
  EXPECT_EQ(list.addons[1].meta.title, "Charlie");

  ASSERT_EQ(list.orphaned.size(), 3u);
  EXPECT_EQ(list.orphaned[0].name, "blizzard_x");
  EXPECT_EQ(list.orphaned[1].name, "Lower");
  const AddonEntry& mine = list.orphaned[2];
  EXPECT_EQ(mine.name, "MyBars");
  EXPECT_EQ(mine.files, 2);
  // The 5 is the size of media/a.tga, which shows that nested files are counted.
  EXPECT_EQ(mine.bytes,
            int64_t(std::string("## Title: My Bars\n## Dependencies: A, Missing\n").size() + 5));
  EXPECT_EQ(mine.meta.title, "My Bars");
  EXPECT_EQ(mine.meta.deps, (std::vector<std::string>{"A", "Missing"}));  // not filtered
}

TEST(OrphanedAddons, NoneWithoutAFolderAndNoBlockingOnAPipeNamedLikeATOC) {
  ScratchDir client;
  EXPECT_TRUE(orphanedAddons(client / "missing", {}, {}).empty());

  fs::path addons = client / "Interface/AddOns";
  fs::create_directories(addons / "Piped");
  // Opening a pipe that has no writer would block for good, so the TOC may be opened only once it
  // is known to be a regular file. The folder is still listed, with the pipe counted as a file and
  // its metadata left empty.
  ASSERT_EQ(::mkfifo((addons / "Piped/Piped.toc").c_str(), 0600), 0);
  auto rows = orphanedAddons(addons, {}, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].files, 1);
  EXPECT_EQ(rows[0].meta, AddonMeta{});
  EXPECT_FALSE(readAddonTOC(addons, "Piped"));
}

TEST(ReadAddonTOC, ReadsAtMostTheTOCLimit) {
  ScratchDir client;
  // A TOC 100 bytes over the limit is cut off at the limit and not refused, so its opening lines
  // can still be used.
  writeText(client / "Big/Big.toc", std::string(kTOCLimit + 100, '#'));
  EXPECT_EQ(readAddonTOC(client.path(), "Big")->size(), kTOCLimit);
  EXPECT_FALSE(readAddonTOC(client.path(), "Nope"));
}

TEST(AddonDir, RefusesEveryNameThatCouldLeaveTheAddOnsFolder) {
  ScratchDir client;
  auto names = parseJSON(fixtureText("content/addons/hostile-names.json"));
  ASSERT_TRUE(names && names->is_array());
  for (const auto& n : *names) {
    std::string name = n.get<std::string>();
    // Quoting keeps names with control characters readable in the trace.
    SCOPED_TRACE(quote(name));
    auto dir = addonDir(client.path(), name);
    ASSERT_FALSE(dir) << dir->string();
    // The message shows the name after trimming, which is the form that was judged.
    EXPECT_EQ(dir.error().text(), quote(trimSpace(name)) + " is not an add-on name");
  }
  EXPECT_EQ(addonDir(client.path(), "../x").error().text(), R"("../x" is not an add-on name)");
}

TEST(AddonDir, PlacesPlainNamesInsideInterfaceAddOns) {
  ScratchDir client;
  // Spaces around the name are trimmed and those inside it are kept. "..Foo" only begins with dots
  // and is an ordinary folder name, so a plain test for a leading ".." would refuse too much.
  EXPECT_EQ(addonDir(client.path(), "  Foo Bar  ").value(), client / "Interface/AddOns/Foo Bar");
  EXPECT_EQ(addonDir(client.path(), "..Foo").value(), client / "Interface/AddOns/..Foo");
  // An empty install folder is an error of its own; joining it would give a path relative to
  // wherever the program runs.
  EXPECT_EQ(addonDir("", "Foo").error().text(), "no install folder is configured");
}

}  // namespace
}  // namespace korval
