/*
 * Exercises the permission helpers on a real file system: the wording of refusals, the path tests
 * behind it, the write probe and the cache sweep. Code that must meet a refusal goes through
 * asUnprivileged into a child process, because root would pass ordinary write checks, and its
 * findings come back as a string. Such tests call REQUIRE_REAL_REFUSALS first. The tests of
 * clearClientCache build a client folder in CacheFixture and pass its Config, from which the sweep
 * learns the install folder.
 */
#include "privileged/permissions.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "base/log.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::HoldingChild;
using testkit::ScratchDir;

// A refusal as the operating system reports it.
Error refused() { return Error::fromErrno("open", EACCES); }

// Runs fn where writes into root-owned folders are refused: as nobody when the test runs as
// root, as the test's own user otherwise.
std::string asUnprivileged(const std::function<std::string()>& fn) {
  // Only the returned string crosses back from the child. A variable changed or an expectation
  // failed inside fn would be lost, so callers return what they want to compare.
  auto out = testkit::inChild(fn, /*unprivileged=*/true);
  return out ? *out : "<the unprivileged child failed>";
}

// Whether asUnprivileged can run at all (a root test needs to be able to become nobody).
bool refusalsCanBeTested() {
  // Being static, this starts one child for the whole test process and keeps the answer. A child
  // that gave no result compares unequal to "ok" and counts as no.
  static const bool ok = testkit::inChild([] { return std::string("ok"); }, true) == "ok";
  return ok;
}
// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper and the test would carry on.
#define REQUIRE_REAL_REFUSALS()                                                              \
  if (!refusalsCanBeTested())                                                                \
  GTEST_SKIP() << "cannot run as an unprivileged user here (running as root without the right " \
                  "to switch to nobody), so no write can be refused"

// A folder the unprivileged side cannot write into (root-owned 0755, or 0555 for a non-root test).
fs::path lockedFolder(const ScratchDir& s, const char* name) {
  fs::path dir = s / name;
  fs::create_directories(dir);
  // With root as owner, 0755 already keeps nobody from writing. Without root the child has the
  // same user as the owner, so the owner's write bit has to go too.
  fs::permissions(dir, ::geteuid() == 0 ? fs::perms(0755) : fs::perms(0555));
  return dir;
}

std::vector<std::string> logSince(size_t before) {
  auto all = logSnapshot();
  std::vector<std::string> out;
  // The time takes 8 characters and the gap 2, so lines compare by their text alone. substr would
  // throw on a line shorter than 10.
  for (size_t i = before; i < all.size(); ++i) out.push_back(all[i].substr(10));  // "hh:mm:ss  "
  return out;
}

TEST(PermissionDenied, NamesTheNearestExistingFolderAndKeepsTheRefusal) {
  ScratchDir s;
  fs::create_directories(s / "Game");
  // Data does not exist, so the search upwards from x.mpq ends at Game, and that is the folder the
  // sentence names.
  Error e = permissionDenied(refused(), "cannot write x.mpq", s / "Game" / "Data" / "x.mpq");
  EXPECT_EQ(e.text(), "cannot write x.mpq: the launcher does not have permission to write in " +
                          (s / "Game").string() +
                          ". Choose a folder you own. (open: Permission denied)");
  // The new wording must not hide the cause: callers can still branch on the kind of error and its
  // errno.
  EXPECT_TRUE(e.isPermission());
  EXPECT_EQ(e.sysErrno(), EACCES);
}

TEST(PermissionDenied, GivesTheProtectedLocationAdvice) {
  // /usr/share exists and its folder korval-nowhere does not.
  Error e = permissionDenied(refused(), "cannot write x.mpq", "/usr/share/korval-nowhere/Data/x.mpq");
  EXPECT_EQ(e.text(),
            "cannot write x.mpq: the launcher does not have permission to write in /usr/share. "
            "/usr is a protected Linux location that this launcher does not support — choose a "
            "folder you own instead. (open: Permission denied)");
}

TEST(PermissionDenied, OtherErrorsAreWrappedPlainly) {
  // A full disk is not a refusal, so the path plays no part in the text and no folder advice is
  // added.
  Error e = permissionDenied(Error::fromErrno("write", ENOSPC), "cannot write x", "/tmp/x");
  EXPECT_EQ(e.text(), "cannot write x: write: No space left on device");
  EXPECT_FALSE(e.isPermission());
}

TEST(ProtectedRoots, RootsNeedTheSeparatorAfterThem) {
  struct Case {
    const char* path;
    const char* root;
    // A bare prefix test would wrongly put /usr2/x and /usr-local under /usr, and one on the raw
    // text would accept /usr/../home/x, which resolves to /home/x. A trailing slash on either side
    // makes no difference.
    bool under;
  } cases[] = {
      {"/usr", "/usr", true},          {"/usr/share/x", "/usr", true},
      {"/usr2/x", "/usr", false},      {"/usr-local", "/usr", false},
      {"/usr/../home/x", "/usr", false}, {"/usr/", "/usr", true},
      {"/opt/x", "/opt/", true},       {"/USR/x", "/usr", false},  // Linux paths keep case
  };
  for (const auto& c : cases) EXPECT_EQ(underRoot(c.path, c.root), c.under) << c.path << " in " << c.root;

  // The result is the root that matched, not the path that was asked about, and a root counts as
  // inside itself.
  EXPECT_EQ(protectedRoot("/usr/share/games"), fs::path("/usr"));
  EXPECT_EQ(protectedRoot("/etc"), fs::path("/etc"));
  EXPECT_FALSE(protectedRoot("/home/player/Games/WoW"));
  EXPECT_FALSE(protectedRoot("/usrlocal"));
}

TEST(NearestExistingDir, WalksUpToWhatExists) {
  ScratchDir s;
  testkit::writeText(s / "a" / "file.txt", "x");
  EXPECT_EQ(nearestExistingDir(s / "a" / "b" / "c"), s / "a");
  EXPECT_EQ(nearestExistingDir(s / "a"), s / "a");
  EXPECT_EQ(nearestExistingDir(s / "a" / "file.txt"), s / "a") << "a file gives its folder";
  // An absolute path would end at / at the latest, but this relative one runs out of parents.
  EXPECT_EQ(nearestExistingDir("korval-none/x/y"), fs::path("korval-none/x/y"))
      << "nothing exists: the path comes back unchanged";
}

TEST(ProbeWritable, AcceptsAWritableFolderAndLeavesNothingBehind) {
  ScratchDir s;
  // Neither level exists yet. The probe has to answer for them all the same and leave no folder or
  // trial file in the scratch folder.
  auto probe = probeWritable(s / "not" / "yet");
  EXPECT_TRUE(probe.writable);
  EXPECT_EQ(probe.reason, "");
  EXPECT_TRUE(fs::is_empty(s.path()));

  EXPECT_EQ(probeWritable("   ").reason, "No folder chosen yet.");
}

TEST(ProbeWritable, ExplainsARealRefusal) {
  REQUIRE_REAL_REFUSALS();
  ScratchDir s;
  fs::path locked = lockedFolder(s, "locked");
  // WoW does not exist inside the locked folder, so the reason has to name the locked folder, the
  // nearest one that exists.
  std::string reason = asUnprivileged([&] { return probeWritable(locked / "WoW").reason; });
  EXPECT_EQ(reason, "Linux refuses the launcher permission to write in " + locked.string() +
                        ". Choose a folder you own.");
  EXPECT_TRUE(fs::is_empty(locked));
}

TEST(ProbeWritable, NamesTheProtectedLocationItselfOrWhatIsInsideIt) {
  REQUIRE_REAL_REFUSALS();
  // When the test runs as root the probe runs as nobody, so root's own access to /usr proves
  // nothing and is disregarded.
  if (::access("/usr", W_OK) == 0 && ::geteuid() != 0)
    GTEST_SKIP() << "/usr is writable for this user, so there is no refusal to explain";
  std::string atRoot = asUnprivileged([] { return probeWritable("/usr").reason; });
  EXPECT_EQ(atRoot,
            "Linux refuses the launcher permission to write in /usr. That is a protected Linux "
            "location and this launcher does not support installing there — choose a folder you "
            "own, such as one under your user folder.");
  // The nearest existing folder, /usr/share, differs from the protected root here, so the sentence
  // names both. For /usr itself they are the same and the "inside" part drops out.
  std::string inside = asUnprivileged([] { return probeWritable("/usr/share/korval-none").reason; });
  EXPECT_EQ(inside,
            "Linux refuses the launcher permission to write in /usr/share, which is inside /usr. "
            "That is a protected Linux location and this launcher does not support installing "
            "there — choose a folder you own, such as one under your user folder.");
}

// A client folder with Cache/WDB holding the given files.
struct CacheFixture {
  ScratchDir scratch;
  fs::path client = scratch / "WoW";
  fs::path wdb = client / "Cache" / "WDB";
  Config cfg;

  explicit CacheFixture(std::vector<std::pair<std::string, size_t>> files) {
    testkit::writeText(client / "Wow.exe", "MZ");
    // Each pair is a path below Cache/WDB and a size in bytes, which the tests add up to check the
    // sweep's byte count.
    for (const auto& [rel, size] : files) testkit::writeText(wdb / rel, std::string(size, 'c'));
    cfg.update([&](ConfigData& d) { d.installDir = client.string(); });
  }
};

TEST(ClearClientCache, RemovesFilesKeepsFoldersAndCountsWhatTheGameHolds) {
  CacheFixture f({{"enUS/creaturecache.wdb", 100}, {"enUS/itemcache.wdb", 250}, {"wowcache.wdb", 7}});
  std::string held = (f.wdb / "enUS" / "itemcache.wdb").string();
  // Linux lets a file be unlinked while it is open, so a failed removal would not reveal the
  // holder; the sweep has to notice the open descriptor itself. The child leaves it open on
  // purpose.
  HoldingChild game([&] { return ::open(held.c_str(), O_RDONLY) >= 0; });
  // The sweep must not start before the file is open in the child, or all three files would be
  // removed.
  ASSERT_TRUE(game.ready());

  size_t before = logSnapshot().size();
  auto sweep = clearClientCache(f.cfg);
  ASSERT_TRUE(sweep) << sweep.error().text();
  // 100 + 7 = 107 bytes: the held file of 250 bytes counts in locked but not in files or bytes,
  // and it alone makes the sweep incomplete.
  EXPECT_EQ(*sweep, (CacheSweep{.files = 2, .bytes = 107, .locked = 1}));
  EXPECT_FALSE(sweep->complete());
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::is_directory(f.wdb / "enUS"));
  EXPECT_EQ(logSince(before), (std::vector<std::string>{
                                  "cleared 2 cached realm record file(s), 107 bytes (1 in use, 0 "
                                  "denied, 0 failed)"}));
}

TEST(ClearClientCache, CountsEveryRefusedFileAsDenied) {
  REQUIRE_REAL_REFUSALS();
  CacheFixture f({{"a.wdb", 10}, {"b.wdb", 10}, {"sub/c.wdb", 10}});
  // Removing a file needs write permission on its folder, not on the file. Closing WDB protects
  // a.wdb and b.wdb, but sub/c.wdb needs its own folder closed as well.
  fs::permissions(f.wdb, fs::perms(0555));
  fs::permissions(f.wdb / "sub", fs::perms(0555));
  std::string result = asUnprivileged([&] {
    auto sweep = clearClientCache(f.cfg);
    return sweep ? json(*sweep).dump() : sweep.error().text();
  });
  EXPECT_EQ(result, R"({"bytes":0,"denied":3,"failed":0,"files":0,"locked":0})");
  EXPECT_TRUE(fs::exists(f.wdb / "sub" / "c.wdb"));
}

TEST(ClearClientCache, RemovesALinkButNotWhatItPointsAt) {
  CacheFixture f({{"a.wdb", 3}});
  fs::path outside = f.scratch / "precious.txt";
  testkit::writeText(outside, "keep me");
  fs::create_symlink(outside, f.wdb / "link.wdb");
  // A walk that followed this link would enter the scratch folder, which contains the client
  // itself, and could delete Wow.exe.
  fs::create_directory_symlink(f.scratch.path(), f.wdb / "dirlink");
  auto sweep = clearClientCache(f.cfg);
  ASSERT_TRUE(sweep);
  EXPECT_EQ(sweep->files, 3);  // a.wdb, link.wdb and dirlink (a link is not a folder)
  EXPECT_EQ(testkit::readText(outside), "keep me");
  EXPECT_TRUE(fs::exists(f.client / "Wow.exe"));
}

TEST(ClearClientCache, ACacheFolderThatLeadsOutOfTheClientIsLeftAlone) {
  for (const char* linked : {"Cache", "Cache/WDB"}) {
    SCOPED_TRACE(linked);
    CacheFixture f({});
    fs::remove_all(f.client / "Cache");
    fs::path elsewhere = f.scratch / "elsewhere";
    // Two files are needed because the link's level changes what is at risk: with Cache linked the
    // sweep would land in elsewhere/WDB, with Cache/WDB linked in elsewhere itself.
    testkit::writeText(elsewhere / "WDB" / "precious.txt", "keep me");
    testkit::writeText(elsewhere / "precious.txt", "keep me");
    if (std::string_view(linked) == "Cache") {
      fs::create_directory_symlink(elsewhere, f.client / "Cache");
    } else {
      fs::create_directories(f.client / "Cache");
      fs::create_directory_symlink(elsewhere, f.client / "Cache" / "WDB");
    }
    auto sweep = clearClientCache(f.cfg);
    // This is an error for the whole sweep, not the zeros that a missing cache folder gives.
    ASSERT_FALSE(sweep);
    EXPECT_NE(sweep.error().text().find("leads outside the client folder"), std::string::npos)
        << sweep.error().text();
    EXPECT_EQ(testkit::readText(elsewhere / "WDB" / "precious.txt"), "keep me");
    EXPECT_EQ(testkit::readText(elsewhere / "precious.txt"), "keep me");
  }
}

TEST(ClearClientCache, NothingToDoGivesZerosAndNoLogLine) {
  CacheFixture noCache({});
  fs::remove_all(noCache.client / "Cache");
  size_t before = logSnapshot().size();
  EXPECT_EQ(clearClientCache(noCache.cfg).value(), CacheSweep{});

  Config unconfigured;
  // An install folder of blanks counts as not chosen and gives an ordinary empty sweep, not an
  // error.
  unconfigured.update([](ConfigData& d) { d.installDir = "  "; });
  EXPECT_EQ(clearClientCache(unconfigured).value(), CacheSweep{});
  EXPECT_TRUE(logSince(before).empty());
}

TEST(CacheSweep, JsonKeysAndTolerantReading) {
  // 5000000000 is above 4294967295, so the byte count has to stay wider than 32 bits through JSON
  // and back.
  CacheSweep s{.files = 1, .bytes = 5000000000, .locked = 2, .denied = 3, .failed = 4};
  json j = s;
  EXPECT_EQ(j.dump(), R"({"bytes":5000000000,"denied":3,"failed":4,"files":1,"locked":2})");
  EXPECT_EQ(j.get<CacheSweep>(), s);
  // A value of the wrong type or a missing key reads as 0 without spoiling its neighbours: files
  // is dropped, bytes is still 7.
  EXPECT_EQ(json::parse(R"({"files":"x","bytes":7})").get<CacheSweep>(), (CacheSweep{.bytes = 7}));
}

}  // namespace
}  // namespace korval
