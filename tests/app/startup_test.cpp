// The built executable, started as a player or a script would start it.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "build_settings.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::ProgramRun;
using testkit::ScratchDir;
namespace fs = std::filesystem;

const std::string kLauncher = std::string(KORVAL_BINARY_DIR) + "/korval-launcher";
const std::string kVersionLine = std::string("korval-launcher ") + build::kVersion + "\n";

// Options are taken by value, and the 60 second limit replaces any timeout the caller set, so a
// launcher that hangs fails its test instead of blocking the suite.
ProgramRun launch(const std::vector<std::string>& args, testkit::RunOptions opts = {}) {
  std::vector<std::string> argv = {kLauncher};
  argv.insert(argv.end(), args.begin(), args.end());
  opts.timeout = std::chrono::seconds(60);
  return testkit::runProgram(argv, opts);
}

TEST(Launcher, VersionPrintsOneLineWhateverElseIsGiven) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"-version", "-port", "1", "-sync"}, {"-sync", "--version", "-browser"}}) {
    auto run = launch(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kVersionLine);
    // Empty error output shows that neither the sync nor the page server asked for alongside got
    // as far as logging anything.
    EXPECT_EQ(run.err, "");
  }
}

// The two statuses tell the cases apart: 3 for a known operation that this platform cannot
// perform, 2 for a name that is not an operation at all. The version option stands after the
// operation in one call and before it in the other, and the empty output shows it is ignored both
// times.
TEST(Launcher, ElevatedOperationWinsOverVersionAndDoesNothingHere) {
  auto known = launch({"-elevated-op=clearcache", "-version"});
  EXPECT_EQ(known.status, 3);
  EXPECT_EQ(known.out, "");
  EXPECT_EQ(known.err, "korval-launcher: this launcher can only request administrator rights on Windows\n");

  // The quote inside the name checks that the message escapes what it repeats.
  auto unknown = launch({"-version", "-elevated-op", "format\"c"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "korval-launcher: \"format\\\"c\" is not an operation this launcher will perform with "
            "administrator rights\n");
}

TEST(Launcher, CommandLineErrorsGiveStatusTwoAndTheOptionList) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-bogus"}, {"-port", "abc"}, {"-port"}}) {
    auto run = launch(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("korval-launcher: ")) << run.err;
    // With an error the option list goes to the error output, while -h prints it to standard
    // output and exits with 0.
    EXPECT_NE(run.err.find("internal: perform one privileged operation and exit"), std::string::npos);
  }
  auto help = launch({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("local UI port (0 picks any free port) (default 7788)"), std::string::npos);
}

TEST(Launcher, StartsUpInOrderWithMovedSettingsAndWithoutTheOldExecutable) {
  ScratchDir s;
  fs::path bin = s / "bin", exe = bin / "korval-launcher", local = s / "local";
  fs::create_directories(bin);
  // The launcher looks for its leftovers and old settings beside its own file, so it runs from a
  // copy; started from the build folder it would act on files there.
  fs::copy_file(kLauncher, exe);
  testkit::writeText(bin / "korval-launcher.old", "the build before the last update");
  std::string loopback = "http://127.0.0.1:9";  // nothing answers; nothing leaves the machine
  // The channel is written with spaces and a capital on purpose: it must still select the
  // developer build, which is why the last line awaited names WoW-dev and not WoW.
  json settings = {{"manifest_url", loopback + "/downloads/manifest.json"},
                   {"addon_manifest_url", loopback + "/addons/manifest.json"},
                   {"pack_index_url", loopback + "/downloads/packs/index.json"},
                   {"push_url", loopback + "/sse"},
                   {"crash_url", loopback + "/crash"},
                   {"channel", " Dev "},
                   {"install_dir", (s / "WoW").string()},
                   {"dev_install_dir", (s / "WoW-dev").string()}};
  testkit::writeText(bin / "launcher.json", settings.dump());

  fs::path moved = local / "Korval" / "launcher.json";
  std::string lastLine = "install dir: " + (s / "WoW-dev").string() + "\n";
  testkit::RunOptions opts;
  opts.env = {{"LOCALAPPDATA", local.string()}};
  // Ends the run once the last line under test has appeared; what the launcher prints afterwards,
  // with no server to download from, is not compared.
  opts.stopWhen = [&](const std::string& err) { return err.find(lastLine) != std::string::npos; };
  std::vector<std::string> argv = {exe.string(), "-sync"};
  auto run = testkit::runProgram(argv, opts);

  // Cuts the output right after lastLine. If that line never came, npos plus its length wraps
  // round to the length minus one, so a short prefix is compared and the test fails with a
  // readable difference instead of throwing.
  EXPECT_EQ(run.err.substr(0, run.err.find(lastLine) + lastLine.size()),
            "removed the previous launcher version\n"
            "settings moved to " + moved.string() + " so they follow you rather than the exe\n"
            "Korval launcher " + std::string(build::kVersion) + "\n"
            "channel: developer build — this client is not the live build\n" + lastLine);
  EXPECT_FALSE(fs::exists(bin / "korval-launcher.old"));
  // The old settings file is kept under a new name, so the next start finds no launcher.json
  // beside the executable to move again.
  EXPECT_TRUE(fs::exists(bin / "launcher.json.migrated"));
  EXPECT_EQ(json::parse(testkit::readText(moved))["dev_install_dir"], (s / "WoW-dev").string());
}

// -sync signs in to nothing: a saved password stays sealed, unopened, and the desktop's libraries
// are not wanted (this copy has no desktop module beside it to load).
TEST(Launcher, HeadlessSyncLeavesTheSavedPasswordSealedWithoutTheDesktopModule) {
  ScratchDir s;
  fs::path bin = s / "bin", exe = bin / "korval-launcher", local = s / "local";
  fs::create_directories(bin);
  fs::copy_file(kLauncher, exe);
  // The 44 bytes encode to 60 characters. The test needs them only as a value to find again
  // unchanged.
  std::string sealed = base64Encode("KVP1" + std::string(40, '\x5a'));
  json settings = {{"manifest_url", "http://127.0.0.1:9/downloads/manifest.json"},
                   {"install_dir", (s / "WoW").string()},
                   {"password", sealed},
                   {"save_password", true}};
  fs::create_directories(local / "Korval");
  // The settings are put straight into the state folder, so no line about moving them is expected
  // in the output below.
  testkit::writeText(local / "Korval" / "launcher.json", settings.dump());
  testkit::RunOptions opts;
  opts.env = {{"LOCALAPPDATA", local.string()}};
  std::string lastLine = "install dir: " + (s / "WoW").string() + "\n";
  opts.stopWhen = [&](const std::string& err) { return err.find(lastLine) != std::string::npos; };
  auto run = testkit::runProgram({exe.string(), "-sync"}, opts);

  // The whole output up to the folder line is compared, so a complaint about the password or a
  // missing desktop module before it would fail here.
  EXPECT_EQ(run.err.substr(0, run.err.find(lastLine) + lastLine.size()),
            "Korval launcher " + std::string(build::kVersion) + "\n" + lastLine);
  // Compares the stored text itself, so sealing the password afresh would also be noticed.
  EXPECT_EQ(json::parse(testkit::readText(local / "Korval" / "launcher.json"))["password"], sealed);
}

// An update cut off between its two renames (where the running file cannot be replaced in
// one) leaves no file under the launcher's name; started under its ".old" name it puts the
// name back before anything else.
TEST(Launcher, StartedUnderItsOldNameItRestoresItsOwnNameFirst) {
  ScratchDir s;
  fs::path bin = s / "bin", exe = bin / "korval-launcher", local = s / "local";
  fs::create_directories(bin);
  fs::path old = bin / "korval-launcher.old";
  // Only the ".old" name is filled; exe is deliberately left missing, as after the first of the
  // two renames.
  fs::copy_file(kLauncher, old);
  // A partial download lies beside it as a tempting but wrong source for the missing name.
  testkit::writeText(bin / "korval-launcher.new", "a download cut short");
  testkit::RunOptions opts;
  opts.env = {{"LOCALAPPDATA", local.string()}};
  const std::string korval = "Korval launcher " + std::string(build::kVersion) + "\n";
  // The banner is printed after the restoring, so by the time the run is stopped the rename has
  // been done.
  opts.stopWhen = [&](const std::string& err) { return err.find(korval) != std::string::npos; };
  auto run = testkit::runProgram({old.string(), "-sync"}, opts);

  // Matching from the very start of the output shows that nothing was reported before the name was
  // restored.
  EXPECT_TRUE(run.err.starts_with("restored the launcher at " + exe.string() +
                                  " from korval-launcher.old — an update had been cut off\n"))
      << run.err;
  EXPECT_TRUE(fs::is_regular_file(exe));
  // The size tells the complete launcher from the short ".new" file, which would also pass as a
  // regular file.
  EXPECT_EQ(fs::file_size(exe), fs::file_size(kLauncher));
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace korval
