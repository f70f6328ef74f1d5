/*
 * Replaces a launcher file in a scratch folder with builds served over loopback and checks what is
 * on disk afterwards. An update downloads to a staged name beside the target, verifies that file,
 * keeps the running build under a previous name and then swaps the new one in. The tests interrupt
 * this sequence, feed it bad builds and take away permissions; the launcher's own name must hold a
 * whole build, or the next start must be able to restore one. The last tests cover the restart and
 * the verification by themselves.
 */
#include "updates/selfupdate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/text.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/log_marker.h"
#include "support/scratch_dir.h"
#include "updates/restart.h"
#include "updates/updates_support.h"

namespace korval {

namespace fs = std::filesystem;
using testkit::readText;
using testkit::writeText;

namespace {

// A running launcher in a scratch folder and a web server publishing builds.
class SelfUpdateTest : public ::testing::Test {
 protected:
  // Every test starts with the old build under the launcher's name and neither companion file
  // beside it.
  void SetUp() override { writeText(target, oldBuild); }

  // Publishes bytes at /build and installs from there.
  Result<fs::path> install(const std::string& bytes, int64_t size, const std::string& checksum) {
    web.put("/build", {.body = bytes, .contentType = "application/octet-stream"});
    return applyUpdateTo(target, http::Client::selfUpdate(), web.url("/build"), size, checksum, kLinuxArtefact);
  }
  // A refused update has to leave the old build in place and no staged or previous file behind.
  void expectUntouched() {
    EXPECT_EQ(readText(target), oldBuild);
    EXPECT_FALSE(fs::exists(stagedPath(target)));
    EXPECT_FALSE(fs::exists(previousPath(target)));
  }

  testkit::ScratchDir dir;
  testkit::WebServer web;
  // Initialised from dir, so it has to stay declared after it.
  const fs::path target = dir / "korval-launcher";
  const std::string oldBuild = testkit::elfBuild(3 << 20, 'o');
  // Exactly the smallest size accepted.
  const std::string newBuild = testkit::elfBuild(1 << 20, 'n');
};

TEST_F(SelfUpdateTest, GoodBuildIsSwappedInAndThePreviousKeptUntilTheNextStart) {
  testkit::LogMarker log;
  // A checksum published in upper case matches.
  auto installed = install(newBuild, int64_t(newBuild.size()), toUpperAscii(testkit::sha256Hex(newBuild)));
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(*installed, target);
  EXPECT_EQ(readText(target), newBuild);
  EXPECT_EQ(readText(previousPath(target)), oldBuild);
  EXPECT_FALSE(fs::exists(stagedPath(target)));
  // The new file must be executable, or the next start would fail.
  EXPECT_EQ(testkit::modeOf(target), 0755u);
  EXPECT_EQ(log.since(), std::vector<std::string>{"updated launcher installed at " + target.string()});

  cleanupOldBinary(target);
  EXPECT_FALSE(fs::exists(previousPath(target)));
  // The second call finds no previous file. It must stay silent, which is why the log still has
  // two entries.
  cleanupOldBinary(target);  // nothing left: nothing said
  EXPECT_EQ(log.since().back(), "removed the previous launcher version");
  EXPECT_EQ(log.since().size(), 2u);
}

// The update process dies after each of its steps in turn, as a crash or a power cut would
// stop it; at the next start the launcher's own name holds a whole build, old or new.
TEST_F(SelfUpdateTest, AnUpdateKilledAtAnyStepLeavesALauncherForTheNextStart) {
  web.put("/build", {.body = newBuild, .contentType = "application/octet-stream"});
  const struct {
    UpdateStep step;
    const std::string* expected;
  } cases[] = {
      {UpdateStep::Downloaded, &oldBuild},
      {UpdateStep::Verified, &oldBuild},
      {UpdateStep::PreviousKept, &oldBuild},
      {UpdateStep::Swapped, &newBuild},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.step));
    // The case before may have left the new build here, so each round puts the old one back.
    writeText(target, oldBuild);
    auto died = testkit::inChild([&] {
      http::Client client(http::ClientKind::SelfUpdate);
      auto installed = applyUpdateTo(target, client, web.url("/build"), 0, testkit::sha256Hex(newBuild),
                                     kLinuxArtefact, [&](UpdateStep step) {
                                       // _exit ends the child without running destructors, so
                                       // nothing is tidied up, just as in a crash.
                                       if (step == c.step) ::_exit(9);
                                     });
      return std::string(installed ? "finished" : installed.error().text());
    });
    // A value here means that the child reached its return statement, so the chosen step was not
    // reported.
    EXPECT_FALSE(died) << "the update was not stopped: " << died.value_or("");
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(readText(target), *c.expected);
    // The comparison relies on the steps being declared in the order in which they happen: the
    // previous build exists from PreviousKept onwards.
    if (c.step >= UpdateStep::PreviousKept) {
      EXPECT_EQ(readText(previousPath(target)), oldBuild);
    }

    // Stands for the next start: it removes the previous build and leaves the launcher as it was.
    settleLauncherFiles(target);
    EXPECT_EQ(readText(target), *c.expected);
    EXPECT_FALSE(fs::exists(previousPath(target)));
  }
}

// Where the running file cannot be replaced in one rename (Windows), an update cut off between
// its two renames leaves only the companions; the launcher started under either puts its
// name back first, preferring the build that ran before.
TEST_F(SelfUpdateTest, ALauncherStartedUnderACompanionNamePutsItsOwnNameBack) {
  testkit::LogMarker log;
  fs::rename(target, previousPath(target));
  writeText(stagedPath(target), newBuild);
  // The call names the staged file, yet the old build gets the name back, because a previous build
  // is preferred whichever companion was started.
  auto restored = restoreLauncherName(stagedPath(target), kLinuxArtefact);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, target);
  EXPECT_EQ(readText(target), oldBuild);
  EXPECT_FALSE(fs::exists(previousPath(target)));
  EXPECT_EQ(log.since(), std::vector<std::string>{"restored the launcher at " + target.string() +
                                                  " from korval-launcher.old — an update had been cut off"});

  // Only the new build left, and it is a launcher: it takes the name.
  fs::rename(target, stagedPath(target));
  // The rename only clears the launcher's name; this write then puts the new build under the
  // staged one, with no previous build left to prefer.
  writeText(stagedPath(target), newBuild);
  EXPECT_EQ(restoreLauncherName(stagedPath(target), kLinuxArtefact), target);
  EXPECT_EQ(readText(target), newBuild);

  // The name is there, or what is left is no launcher (a cut-off download): nothing moves.
  EXPECT_FALSE(restoreLauncherName(target, kLinuxArtefact));
  fs::rename(target, stagedPath(target));
  // 4096 bytes are far below the smallest accepted size of 1 MiB, so this remainder is not given
  // the launcher's name.
  writeText(stagedPath(target), newBuild.substr(0, 4096));
  EXPECT_FALSE(restoreLauncherName(stagedPath(target), kLinuxArtefact));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SelfUpdateTest, RefusedBuildsReplaceNothing) {
  const std::string sha = testkit::sha256Hex(newBuild);
  // The padding takes the page past the smallest accepted size, so that the executable check has
  // to refuse it and not the size check. The Windows build has 2 MiB for the same reason.
  const std::string html = "<!doctype html><title>502 Bad Gateway</title>" + std::string(2 << 20, ' ');
  const std::string windows = testkit::windowsBuild(2 << 20);
  struct Case {
    const char* what;
    std::string body;
    int64_t size;
    std::string checksum;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"wrong checksum", newBuild, 0, std::string(64, 'a'),
            "the download does not match its published checksum — got " + sha.substr(0, 16) + ", expected aaaaaaaaaaaaaaaa"},
           {"truncated", newBuild.substr(0, newBuild.size() - 1) + "", int64_t(newBuild.size()), sha,
            "the downloaded file is only 1048575 bytes — that is not the launcher"},
           {"shorter than published", oldBuild.substr(0, 2 << 20), int64_t(oldBuild.size()), sha,
            "the download is 2097152 bytes but the release says 3145728 — it is incomplete"},
           {"Windows build", windows, 0, testkit::sha256Hex(windows),
            "the download is not a Linux x86-64 executable — the server probably returned an error page instead of the file"},
           {"error page", html, 0, testkit::sha256Hex(html),
            "the download is not a Linux x86-64 executable — the server probably returned an error page instead of the file"},
           {"no checksum over http", newBuild, int64_t(newBuild.size()), "",
            "the update at " + web.url("/build") +
                " has no published checksum and does not come over https — it cannot be checked, so it is not installed"},
           {"malformed checksum", newBuild, 0, std::string(63, 'a'), "the published launcher checksum is not a valid SHA256"},
       }) {
    // The expected errors also fix the order of the checks. The truncated build has 1048575 bytes,
    // one below the minimum, and is refused for that before its length is compared with the
    // release. The 2 MiB piece passes the minimum but not the comparison with 3145728, and its
    // wrong checksum is not mentioned. The Windows build and the error page carry matching
    // checksums, so only their format can refuse them.
    auto installed = install(c.body, c.size, c.checksum);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error().text(), c.error) << c.what;
    expectUntouched();
  }
  // The last two were refused before anything was downloaded.
  EXPECT_EQ(web.requests().size(), 5u);
}

TEST_F(SelfUpdateTest, ServerErrorsAndOversizedBodiesAreRefused) {
  web.put("/build", {.status = 404, .body = "no"});
  auto missing = applyUpdateTo(target, http::Client::selfUpdate(), web.url("/build"), 0,
                               testkit::sha256Hex(newBuild), kLinuxArtefact);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the update server returned HTTP 404");
  expectUntouched();

  // An announced length beyond the limit is refused before the body is read.
  testkit::WebServer huge([](httplib::Server& s) {
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // The announced length is one byte above the limit of 268435456. The provider makes blocks
      // of at most 64 KiB on demand, so the server does not need that much memory.
      res.set_content_provider(size_t(kLauncherSizeLimit) + 1, "application/octet-stream",
                               [](size_t, size_t length, httplib::DataSink& sink) {
                                 std::string block(std::min<size_t>(length, 65536), 'x');
                                 return sink.write(block.data(), block.size());
                               });
    });
  });
  auto tooLarge = applyUpdateTo(target, http::Client::selfUpdate(), huge.url("/huge"), 0,
                                testkit::sha256Hex(newBuild), kLinuxArtefact);
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().text(), "the download is larger than 268435456 bytes — that is not the launcher");
  expectUntouched();
}

TEST_F(SelfUpdateTest, StagedNameIsReplacedNeverWrittenThrough) {
  // A link planted under the staged name must not carry the download elsewhere.
  fs::create_directories(dir / "elsewhere");
  writeText(dir / "elsewhere" / "victim", "keep me");
  fs::create_symlink(dir / "elsewhere" / "victim", stagedPath(target));
  // The size of 0 means that none was published, so no length is compared; the checksum still has
  // to match.
  ASSERT_TRUE(install(newBuild, 0, testkit::sha256Hex(newBuild)));
  EXPECT_EQ(readText(dir / "elsewhere" / "victim"), "keep me");
  EXPECT_EQ(readText(target), newBuild);
}

TEST_F(SelfUpdateTest, TheRealFileBehindALinkIsReplaced) {
  fs::path link = dir / "launcher-link";
  fs::create_symlink(target, link);
  web.put("/build", {.body = newBuild, .contentType = "application/octet-stream"});
  // Unlike applyUpdateTo, this call is given the path of the running launcher and resolves links
  // first. The real file is replaced, its previous build is kept beside it, and the link still
  // leads to the launcher.
  auto installed = applyUpdate(link, http::Client::selfUpdate(), web.url("/build"), 0, testkit::sha256Hex(newBuild));
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(*installed, fs::canonical(target));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readText(link), newBuild);
  EXPECT_TRUE(fs::exists(previousPath(target)));

  // The path is passed as a result, so a failed lookup arrives here as an error. It is reported
  // ahead of the missing checksum.
  auto lost = applyUpdate(fail("no /proc here"), http::Client::selfUpdate(), web.url("/build"), 0, "");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text(), "cannot locate the running launcher: no /proc here");
}

TEST_F(SelfUpdateTest, AFolderThatRefusesWritesIsAPermissionRefusal) {
  // The second argument asks for a child without privileges. The test is skipped where such a
  // child cannot be run.
  if (!testkit::inChild([] { return std::string("ok"); }, true))
    GTEST_SKIP() << "cannot run as an unprivileged user here";
  // An ordinary user owns the scratch folder and has to take away the write permission first. Root
  // skips this and relies on the child running as another user.
  if (::geteuid() != 0) fs::permissions(dir.path(), fs::perms(0555));
  web.put("/build", {.body = newBuild, .contentType = "application/octet-stream"});
  auto outcome = testkit::inChild(
      [&] {
        http::Client client(http::ClientKind::SelfUpdate);
        auto installed = applyUpdateTo(target, client, web.url("/build"), 0, testkit::sha256Hex(newBuild), kLinuxArtefact);
        if (installed) return std::string("installed");
        return std::string(installed.error().isPermission() ? "permission: " : "other: ") + installed.error().text();
      },
      true);
  // Restored before the assertions, since a failed one leaves the test at once and the scratch
  // folder could then not be emptied.
  fs::permissions(dir.path(), fs::perms(0755));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->starts_with("permission: cannot replace the launcher: the launcher does not have permission to write in " +
                                   dir.path().string()))
      << *outcome;
  expectUntouched();
}

TEST(Restart, StartsTheNewLauncherAloneInItsFolder) {
  testkit::ScratchDir dir;
  fs::path launcher = dir / "korval-launcher";
  // The script writes its argument count and working folder. The rename at the end makes "started"
  // appear only when it is complete, so the polling below cannot read half a line.
  writeText(launcher, "#!/bin/sh\necho \"$# $(pwd)\" > started.tmp && mv started.tmp started\n");
  fs::permissions(launcher, fs::perms(0755));
  ASSERT_TRUE(restartInto(launcher));
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(dir / "started"); }));
  EXPECT_EQ(readText(dir / "started"), "0 " + dir.path().string() + "\n");

  // A file that cannot be started must come back as an error to the caller, which is still running
  // and can report it.
  auto broken = restartInto(dir / "missing");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("the update installed but the launcher could not restart: ")) << broken.error().text();
}

TEST(VerifyBinary, TheWindowsCheckStaysSelectable) {
  testkit::ScratchDir dir;
  writeText(dir / "a.exe", testkit::windowsBuild(1 << 20));
  writeText(dir / "a.elf", testkit::elfBuild(1 << 20));
  // Size 0 and an empty checksum switch off those two comparisons, which leaves the minimum size
  // and the format check.
  EXPECT_TRUE(verifyBinary(dir / "a.exe", 0, "", kWindowsArtefact));
  auto elf = verifyBinary(dir / "a.elf", 0, "", kWindowsArtefact);
  ASSERT_FALSE(elf);
  EXPECT_EQ(elf.error().text(),
            "the download is not a Windows executable — the server probably returned an error page instead of the file");
  // A 32-bit or foreign-architecture ELF file is no launcher for this machine.
  std::string arm = testkit::elfBuild(1 << 20);
  // Byte 18 is the low byte of the machine field in a little-endian ELF header. Nothing else
  // changes, so the refusal can only come from the architecture.
  arm[18] = char(183);  // AArch64
  writeText(dir / "arm.elf", arm);
  EXPECT_FALSE(verifyBinary(dir / "arm.elf", 0, "", kLinuxArtefact));
  // Nor is a 32-bit Windows build, or a file with "MZ" and nothing of a PE header behind it.
  std::string x86 = testkit::windowsBuild(1 << 20);
  // These two bytes are the machine field behind the four-byte PE signature. Stored low byte first
  // they read 0x014c, the value for 32-bit x86.
  x86[0x84] = '\x4c';
  x86[0x85] = '\x01';
  writeText(dir / "x86.exe", x86);
  EXPECT_FALSE(verifyBinary(dir / "x86.exe", 0, "", kWindowsArtefact));
  // The length passes the minimum. The spaces also fill the field that holds the position of the
  // PE header, which then reads 0x20202020, far beyond the end of this 1 MiB file.
  writeText(dir / "mz.exe", "MZ" + std::string(1 << 20, ' '));
  EXPECT_FALSE(verifyBinary(dir / "mz.exe", 0, "", kWindowsArtefact));
  auto missing = verifyBinary(dir / "none", 0, "", kLinuxArtefact);
  ASSERT_FALSE(missing);
  // A missing file keeps its own kind of error, so a caller can tell it from a bad build.
  EXPECT_TRUE(missing.error().isNotFound());
}


}  // namespace
}  // namespace korval
