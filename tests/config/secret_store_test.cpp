// The saved password on disk: sealed through a real Secret Service (gnome-keyring in a private
// D-Bus session), kept out of the file when no keyring answers, never mistaken or lost.
#include "config/secret_store.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "base/base64.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "config/config.h"
#include "app/core_support.h"
#include "support/child_process.h"

namespace korval {
namespace {

using testkit::kKeyringSessionVar;
using testkit::LogMarker;
using testkit::ScratchDir;

// Something in the sealed form that no keyring here can open.
std::string foreignSealed() { return base64Encode("KVP1" + std::string(40, '\x5a')); }

// Gives the mark that inPrivateSession puts in the environment, or an empty string in an ordinary
// run. getenv returns null there, and a std::string must not be built from null.
std::string sessionKind() {
  const char* v = std::getenv(kKeyringSessionVar);
  return v ? v : "";
}

fs::path writeConfig(const ScratchDir& s, const json& doc) {
  fs::path path = s / "launcher.json";
  testkit::writeText(path, doc.dump(2));
  return path;
}

// Reads the file anew at each call, so a check sees what the latest save left on disk.
json savedFile(const fs::path& path) { return json::parse(testkit::readText(path)); }

// Ends any process still running with the given private runtime folder (a keyring daemon that
// outlived its session): only processes this test started carry that folder.
void endSessionLeftovers(const fs::path& runtimeDir) {
  // A daemon inherits the environment of the session that started it, so this entry is found in it
  // even after it has detached from its parent.
  std::string marker = "XDG_RUNTIME_DIR=" + runtimeDir.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Only folders with all-digit names in /proc are processes. The check also leaves nothing for
    // std::stoi below to throw on, as "self" or "meminfo" would.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env = testkit::readText(entry.path() / "environ");
    // The entries in environ are separated by null bytes. Comparing a whole entry keeps a folder
    // whose path merely begins the same from matching.
    for (const auto& var : split(env, '\0'))
      if (var == marker) ::kill(std::stoi(name), SIGTERM);
  }
}

// Runs this test program's tests matching filter inside a private D-Bus session, with the
// Secret Service unlocked (unlocked) or merely installed (without a login keyring).
testkit::ProgramRun inPrivateSession(const ScratchDir& home, const std::string& filter, bool unlocked) {
  fs::create_directories(home / "run");
  // The runtime folder has to belong to the user alone, as the XDG rules ask, and
  // create_directories leaves the mode to the umask.
  fs::permissions(home / "run", fs::perms::owner_all);
  // The lookup waits until the daemon owns its bus name: a daemon that never joined the bus
  // would not notice the session ending.
  std::string script =
      std::string(unlocked ? "printf %s korval-test-keyring | gnome-keyring-daemon --unlock "
                             "--components=secrets --daemonize >/dev/null || exit 90; "
                             "secret-tool lookup korval-test ready >/dev/null 2>&1; "
                           : "") +
      "exec \"$0\" --gtest_filter=\"$1\"";
  // The limit covers the whole inner run, including the wait for the daemon, so a stuck session
  // ends as a failed test and does not hang the outer one.
  testkit::RunOptions opts;
  opts.timeout = std::chrono::seconds(120);
  // The home and XDG folders all lie in the scratch folder, so the keyring made here never mixes
  // with that of the person running the tests. The last entry tells the inner program which tests
  // to register.
  opts.env = {{"HOME", home.path().string()},
              {"XDG_RUNTIME_DIR", (home / "run").string()},
              {"XDG_DATA_HOME", (home / "data").string()},
              {"XDG_CONFIG_HOME", (home / "config").string()},
              {"XDG_CACHE_HOME", (home / "cache").string()},
              {"DISPLAY", ""},  // no unlock prompt on anybody's screen
              {"WAYLAND_DISPLAY", ""},
              {"DBUS_SESSION_BUS_ADDRESS", ""},
              {kKeyringSessionVar, unlocked ? "unlocked" : "locked"}};
  // What follows the script becomes $0 and $1 in it: this program's path and the filter. The link
  // is resolved here because /proc/self/exe read inside the shell would name the shell. Since the
  // script ends in exec, the exit status is that of the inner tests, or 90 when the daemon did not
  // start.
  auto run = testkit::runProgram(
      {"dbus-run-session", "--", "sh", "-c", script, fs::read_symlink("/proc/self/exe").string(),
       filter},
      opts);
  // This comes before the caller's ScratchDir goes away, so that no daemon is left working in a
  // deleted folder.
  endSessionLeftovers(home / "run");
  return run;
}

// The exit status alone proves little, because gtest by default also exits with 0 when the filter
// matches nothing or tests are skipped. The output is therefore searched as well, and it is
// printed on failure because the inner run's messages are seen nowhere else.
void expectInnerTestsPassed(const testkit::ProgramRun& run) {
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("0 tests"), std::string::npos) << run.out;
}

bool keyringToolsPresent() {
  return !findInPath("dbus-run-session").empty() && !findInPath("gnome-keyring-daemon").empty();
}

// ---- outside any keyring (the session bus points nowhere) ----------------------------------

TEST(SecretStore, RecognisesOnlyTheSealedForm) {
  // The marker and the length both count. "KVP1short" has the marker but too few bytes behind it,
  // and the last value has the length of a sealed one but begins with "XXXX". Either could be a
  // real password that happens to be valid base64.
  EXPECT_TRUE(looksProtected(foreignSealed()));
  for (const std::string& plain : std::vector<std::string>{"hunter2", "", "S0meP@ss==", base64Encode("KVP1short"),
                            base64Encode("XXXX" + std::string(40, 'a'))})
    EXPECT_FALSE(looksProtected(plain)) << plain;
}

TEST(SecretStore, WithoutABusFailsAtOnce) {
  // The steady clock is used because a change of the system time during the test must not alter
  // the measured span.
  auto start = std::chrono::steady_clock::now();
  auto sealed = protectSecret("hunter2");
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.error().text().find("the keyring is not available"), std::string::npos)
      << sealed.error().text();
  EXPECT_FALSE(unprotectSecret(foreignSealed()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(SavedPassword, WithoutAKeyringItStaysInMemoryForThisRunOnly) {
  ScratchDir s;
  // An older launcher stored it in plain form.
  fs::path path = writeConfig(s, {{"account", "Player"}, {"password", "hunter2"}, {"save_password", true}});
  // The marker is set before loading, so the single line expected below covers the load and both
  // saves together.
  LogMarker log;
  auto cfg = loadConfigFrom(path);
  EXPECT_EQ(cfg->currentPassword(), "hunter2");
  ASSERT_TRUE(cfg->save());
  ASSERT_TRUE(cfg->save());
  EXPECT_FALSE(savedFile(path).contains("password")) << "never written in the clear";
  EXPECT_EQ(cfg->passwordKeeping(), Config::PasswordKeeping::RunOnly) << "not claimed saved";
  // The player's wish to save outlives the failed sealing, so a later run with a keyring can act
  // on it.
  EXPECT_TRUE(savedFile(path)["save_password"].get<bool>());
  EXPECT_EQ(cfg->currentPassword(), "hunter2");
  auto lines = log.since();
  ASSERT_EQ(lines.size(), 1u) << "one explanation, not one per save";
  EXPECT_TRUE(lines[0].starts_with("no keyring available (the keyring is not available"));
  EXPECT_TRUE(lines[0].ends_with(") — the password is kept for this run only"));
}

TEST(SavedPassword, NotKeptWhenSavingIsOff) {
  ScratchDir s;
  fs::path path = writeConfig(s, {{"password", "hunter2"}, {"save_password", false}});
  auto cfg = loadConfigFrom(path);
  // With saving off, a password found in the file is not even taken into memory.
  EXPECT_EQ(cfg->currentPassword(), "");
  cfg->setPassword("typed");
  ASSERT_TRUE(cfg->save());
  EXPECT_FALSE(savedFile(path).contains("password"));
  EXPECT_EQ(cfg->currentPassword(), "typed");
  // The state is None and not RunOnly, because nobody asked for the password to be saved.
  EXPECT_EQ(cfg->passwordKeeping(), Config::PasswordKeeping::None);
}

TEST(SavedPassword, ASealedValueThatCannotBeOpenedIsKeptNotMistakenForAPassword) {
  ScratchDir s;
  std::string sealed = foreignSealed();
  fs::path path = writeConfig(s, {{"password", sealed}, {"save_password", true}});
  LogMarker log;
  auto cfg = loadConfigFrom(path);
  // The sealed text must not come back as the password, or it would be used for signing in as if
  // the player had typed it.
  EXPECT_EQ(cfg->currentPassword(), "");
  ASSERT_FALSE(log.since().empty());
  EXPECT_TRUE(log.since()[0].starts_with("the saved password cannot be unlocked ("));

  ASSERT_TRUE(cfg->save());
  EXPECT_EQ(savedFile(path)["password"], sealed) << "written back unchanged for a later run";

  // Forgetting drops the sealed value as well as the wish to save, so the write-back shown above
  // no longer applies.
  cfg->forgetPassword();
  ASSERT_TRUE(cfg->save());
  EXPECT_FALSE(savedFile(path).contains("password"));
  EXPECT_FALSE(savedFile(path)["save_password"].get<bool>());
}

// ---- a real Secret Service -------------------------------------------------------------------

TEST(SecretStore, InARealKeyring) {
  if (!keyringToolsPresent()) GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is missing";
  ScratchDir home;
  // The filter must name the suite that is registered for an unlocked session in the table at the
  // end; the LockedKeyringSession tests go with false in the same way.
  expectInnerTestsPassed(inPrivateSession(home, "KeyringSession.*", true));
}

TEST(SecretStore, ABusWithoutAnUnlockedKeyring) {
  if (!keyringToolsPresent()) GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is missing";
  ScratchDir home;
  expectInnerTestsPassed(inPrivateSession(home, "LockedKeyringSession.*", false));
}

// The tests below exist only inside the private sessions started above (they are registered
// there alone, so an ordinary run neither lists nor skips them).

void sealsAndOpensWithOneStoredKey() {
  // The same text is sealed twice. The two results differ, yet both must open, so sealing the
  // second time may not replace the key that the first one needs.
  auto first = protectSecret("pässwörd with spaces");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(looksProtected(*first));
  EXPECT_EQ(first->find("pässwörd"), std::string::npos);
  auto second = protectSecret("pässwörd with spaces");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second) << "a fresh nonce each time";
  EXPECT_EQ(unprotectSecret(*first).value_or("?"), "pässwörd with spaces");
  EXPECT_EQ(unprotectSecret(*second).value_or("?"), "pässwörd with spaces");

  // secret-tool looks the key up by its attribute, from outside the launcher's code. The secret is
  // stored as base64 text, so its 32 bytes show only after decoding.
  auto stored = testkit::runProgram({"secret-tool", "lookup", "purpose", "password-key"});
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(base64Decode(stored.out).value_or("").size(), 32u) << "a 256-bit key in the keyring";
}

void anAlteredValueDoesNotOpen() {
  auto sealed = protectSecret("hunter2");
  ASSERT_TRUE(sealed);
  std::string blob = *base64Decode(*sealed);
  // The bit is flipped in the decoded bytes, which are then encoded again. The value thus keeps
  // its valid form and can be refused only when it is opened.
  blob[blob.size() - 20] ^= 1;  // inside the ciphertext
  auto opened = unprotectSecret(base64Encode(blob));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "the saved password was sealed with another key or has been altered");
}

void theFileHoldsOnlyTheSealedPasswordAndAPlainOneIsSealedAtTheNextSave() {
  ScratchDir s;
  fs::path path = writeConfig(s, {{"account", "Player"}, {"password", "hunter2"}, {"save_password", true}});
  LogMarker log;
  auto cfg = loadConfigFrom(path);
  EXPECT_EQ(cfg->currentPassword(), "hunter2");
  ASSERT_TRUE(cfg->save());
  // The message after << is built only when the check fails, so since()[0] is never read from an
  // empty list.
  EXPECT_TRUE(log.since().empty()) << log.since()[0];
  EXPECT_EQ(cfg->passwordKeeping(), Config::PasswordKeeping::Saved);

  std::string text = testkit::readText(path);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // The ordered parser keeps the keys as they stand in the file. The neighbours of "password" then
  // show that the sealed value took the place of the plain one and was not added at the end.
  auto doc = parseOrderedJSON(text).value();
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  auto at = std::find(keys.begin(), keys.end(), "password");
  ASSERT_NE(at, keys.end());
  EXPECT_EQ(*(at - 1), "account");
  EXPECT_EQ(*(at + 1), "save_password");
  EXPECT_TRUE(looksProtected(doc["password"].get<std::string>()));

  auto again = loadConfigFrom(path);
  EXPECT_EQ(again->currentPassword(), "hunter2");
  ASSERT_TRUE(again->save());
  // Sealing the same text twice gives different values, so equal files prove that the stored value
  // was reused.
  EXPECT_EQ(testkit::readText(path), text) << "an unchanged password is not sealed anew";
}

// Walks through the loss of the key in order: seal a password, remove the key, load and save with
// the value still shut, then set a new password.
void aLostKeyKeepsTheSealedValueUntilANewPasswordReplacesIt() {
  ScratchDir s;
  fs::path path = writeConfig(s, {{"save_password", true}});
  auto cfg = loadConfigFrom(path);
  cfg->setPassword("first");
  ASSERT_TRUE(cfg->save());
  std::string sealed = savedFile(path)["password"];

  // Only the key goes. The sealed value stays in the file, as it would if the player's keyring had
  // been reset.
  auto cleared = testkit::runProgram({"secret-tool", "clear", "purpose", "password-key"});
  ASSERT_EQ(cleared.status, 0) << cleared.err;

  LogMarker log;
  auto reloaded = loadConfigFrom(path);
  EXPECT_EQ(reloaded->currentPassword(), "");
  EXPECT_EQ(log.since(), (std::vector<std::string>{
                             "the saved password cannot be unlocked (the keyring no longer holds "
                             "the key of the saved password) — enter it again to sign in"}));
  // A save without an open password must not erase the sealed one, since the key may come back.
  ASSERT_TRUE(reloaded->save());
  EXPECT_EQ(savedFile(path)["password"], sealed);

  reloaded->setPassword("second");
  ASSERT_TRUE(reloaded->save());
  EXPECT_NE(savedFile(path)["password"], sealed);
  // The old key was removed above, so this load succeeds only if the second save put a usable key
  // into the keyring.
  EXPECT_EQ(loadConfigFrom(path)->currentPassword(), "second");
}

// A run that signs in to nothing (-sync) leaves an openable password sealed: it asks nothing of
// the keyring, and its saves write the sealed value back as it was.
void aRunThatKeepsItSealedNeitherOpensNorLosesIt() {
  ScratchDir s;
  fs::path path = writeConfig(s, {{"save_password", true}});
  auto cfg = loadConfigFrom(path);
  cfg->setPassword("hunter2");
  ASSERT_TRUE(cfg->save());
  std::string sealed = savedFile(path)["password"];

  LogMarker log;
  // Keep makes the load leave the value shut, so the password reads as empty although the keyring
  // could open it.
  auto kept = loadConfigFrom(path, SealedPassword::Keep);
  EXPECT_EQ(kept->currentPassword(), "");
  // Changes an unrelated setting, so that the save has something new to write while the sealed
  // value has to pass through unchanged.
  kept->setPackEnabled("hd-patch", true);
  ASSERT_TRUE(kept->save());
  EXPECT_TRUE(log.since().empty()) << log.since()[0];
  EXPECT_EQ(savedFile(path)["password"], sealed);
  EXPECT_EQ(loadConfigFrom(path)->currentPassword(), "hunter2");
}

// Runs in the "locked" session, where a bus exists but no unlocked keyring. The save itself must
// still succeed, with the password left out of the file and held in memory.
void savingFailsOverToMemoryInBoundedTime() {
  ScratchDir s;
  fs::path path = writeConfig(s, {{"save_password", true}});
  auto cfg = loadConfigFrom(path);
  cfg->setPassword("hunter2");
  LogMarker log;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(cfg->save());
  // The bound is wider than the five seconds allowed without a bus, yet well under the 120 seconds
  // given to the outer run, so a slow save fails here and not as a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  EXPECT_FALSE(savedFile(path).contains("password"));
  EXPECT_EQ(cfg->currentPassword(), "hunter2");
  ASSERT_FALSE(log.since().empty());
  EXPECT_TRUE(log.since()[0].starts_with("no keyring available (")) << log.since()[0];
}

// Turns a plain function into a gtest test object, so that tests can be registered at run time.
// The bodies must return void, because the ASSERT macros leave a function with a bare return.
class SessionTest : public ::testing::Test {
 public:
  explicit SessionTest(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

// The lambda runs while globals are initialised, before main starts the tests, as RegisterTest
// requires. The constant exists only to trigger it.
const bool kSessionTestsRegistered = [] {
  // To add a session test, add a row here. The kind must equal the mark set by inPrivateSession
  // and the suite must match the filter of the outer test; otherwise the test is not registered or
  // not selected.
  struct Entry {
    const char* kind;
    const char* suite;
    const char* name;
    void (*body)();
  } entries[] = {
      {"unlocked", "KeyringSession", "SealsAndOpensWithOneStoredKey", sealsAndOpensWithOneStoredKey},
      {"unlocked", "KeyringSession", "AnAlteredValueDoesNotOpen", anAlteredValueDoesNotOpen},
      {"unlocked", "KeyringSession", "TheFileHoldsOnlyTheSealedPasswordAndAPlainOneIsSealedAtTheNextSave",
       theFileHoldsOnlyTheSealedPasswordAndAPlainOneIsSealedAtTheNextSave},
      {"unlocked", "KeyringSession", "ALostKeyKeepsTheSealedValueUntilANewPasswordReplacesIt",
       aLostKeyKeepsTheSealedValueUntilANewPasswordReplacesIt},
      {"unlocked", "KeyringSession", "ARunThatKeepsItSealedNeitherOpensNorLosesIt",
       aRunThatKeepsItSealedNeitherOpensNorLosesIt},
      {"locked", "LockedKeyringSession", "SavingFailsOverToMemoryInBoundedTime",
       savingFailsOverToMemoryInBoundedTime},
  };
  // The factory copies the function pointer, because gtest calls it long after this loop has
  // ended. gtest deletes the object it returns.
  for (const auto& e : entries)
    if (sessionKind() == e.kind)
      ::testing::RegisterTest(e.suite, e.name, nullptr, nullptr, __FILE__, __LINE__,
                              [body = e.body]() -> ::testing::Test* { return new SessionTest(body); });
  return true;
}();

}  // namespace
}  // namespace korval
