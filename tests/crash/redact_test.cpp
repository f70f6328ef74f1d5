/*
 * Pins what is removed from crash text before it is shared. scrubSecrets blanks the value on SET
 * lines that name a credential, and the given password wherever it occurs. redactCrashText works
 * from a CrashFacts and replaces the install folder, account, machine and password with
 * placeholders. The last test fills those facts from the running system and feeds them back
 * through redactCrashText.
 */
#include "crash/redact.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace korval {
namespace {

// One row: a label shown on failure, the input, and the exact text expected back.
struct ScrubCase {
  const char* what;
  std::string in;
  std::string out;
};

TEST(ScrubSecrets, ReplacesTheValueOfCredentialSettingLines) {
  // The expected texts also pin what must stay: spacing, quotes, text after the value, and LF or
  // CR LF endings. Without a closing quote, everything up to the line end counts as the value.
  const ScrubCase cases[] = {
      {"password setting keeps name and quotes", "SET korvalPassword \"hunter22\"\n",
       "SET korvalPassword \"<redacted>\"\n"},
      {"other settings stay", "SET realmList \"logon.test\"\n", "SET realmList \"logon.test\"\n"},
      {"any case, indented, tabs", "\t set\tAUTH_TOKEN\t\"abc\" -- tail\r\n",
       "\t set\tAUTH_TOKEN\t\"<redacted>\" -- tail\r\n"},
      {"passwd and secret", "SET accountPasswd \"a\"\nSET apiSecret \"b\"\n",
       "SET accountPasswd \"<redacted>\"\nSET apiSecret \"<redacted>\"\n"},
      {"every line of a text", "x\nSET token \"1\"\ny\nSET token \"2\"",
       "x\nSET token \"<redacted>\"\ny\nSET token \"<redacted>\""},
      {"empty value", "SET token \"\"\n", "SET token \"<redacted>\"\n"},
      // A cut or damaged line must not carry the secret through.
      {"closing quote missing", "SET korvalPassword \"hunter22\nnext\n",
       "SET korvalPassword \"<redacted>\nnext\n"},
      {"closing quote missing before CR LF", "SET token \"abc\r\nnext",
       "SET token \"<redacted>\r\nnext"},
      {"unquoted value", "SET token abc123\n", "SET token <redacted>\n"},
      {"not at a line start", "echo SET token \"abc\"\n", "echo SET token \"abc\"\n"},
  };
  // The password is empty, so only the rule for setting lines can change anything here.
  for (const auto& c : cases) EXPECT_EQ(scrubSecrets(c.in, ""), c.out) << c.what;
}

TEST(ScrubSecrets, ReplacesThePasswordInAnyCaseAndAcrossLineBreaks) {
  // A password split by a line break is replaced as a whole and the break is put after the
  // placeholder, so the line count stays. In "hunter222x" the first eight characters match and
  // "2x" remains, while "hunter2" is one character short.
  const ScrubCase cases[] = {
      {"as typed", "login hunter22 ok", "login <redacted> ok"},
      {"upper case, as the client sends it", "SRP: HUNTER22", "SRP: <redacted>"},
      {"mixed case, twice", "HuNtEr22/hunter22", "<redacted>/<redacted>"},
      {"split by a line break", "pw=hunt\ner22;", "pw=<redacted>\n;"},
      {"split by CR LF", "pw=HUNT\r\nER22", "pw=<redacted>\r\n"},
      {"a line break before it stays", "x\nhunter22", "x\n<redacted>"},
      {"a near miss stays", "hunter2 hunter222x", "hunter2 <redacted>2x"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrubSecrets(c.in, "hunter22"), c.out) << c.what;
}

TEST(ScrubSecrets, ShortPasswordsAreScrubbedToo) {
  // A short password is still a password: it never leaves in the clear.
  EXPECT_EQ(scrubSecrets("pw abcde", "abcde"), "pw <redacted>");
  EXPECT_EQ(scrubSecrets("pw abcdef", "abcdef"), "pw <redacted>");
  // An empty password must match nothing, although an empty string can be found at every position.
  EXPECT_EQ(scrubSecrets("no password here", ""), "no password here");
}

TEST(RedactCrashText, ReplacesInstallFolderAccountAndMachineInOnePass) {
  // The blanks around the folder are trimmed before matching; otherwise the path in the text would
  // not be found.
  CrashFacts facts{"  C:\\Games\\Client ", "Games", "DESKTOP-7", ""};
  // The install folder is tried first: the account name inside it is not replaced first.
  EXPECT_EQ(redactCrashText("C:\\Games\\Client\\Logs", facts), "<install>\\Logs");
  EXPECT_EQ(redactCrashText("user Games on DESKTOP-7", facts), "user <user> on <machine>");
  // Matching is case-sensitive.
  EXPECT_EQ(redactCrashText("games desktop-7", facts), "games desktop-7");
  // Blank facts replace nothing.
  EXPECT_EQ(redactCrashText("a b", CrashFacts{" ", "", "\t", ""}), "a b");
}

TEST(RedactCrashText, PlaceholdersAreNotRewrittenByLaterValues) {
  CrashFacts facts{"/opt/wow", "act", "user", "secret99"};
  // "<user>" must not become "<<user>>"; "<redacted>" must not lose its "act".
  EXPECT_EQ(redactCrashText("user act /opt/wow secret99", facts),
            "<machine> <user> <install> <redacted>");
}

TEST(RedactCrashText, APasswordHoldingTheAccountNameIsNotHalfRevealed) {
  // The account name is also the start of the password. The password matches in any case, unlike
  // the account name, so ANNA1990 goes as one piece and no "1990" is left behind.
  CrashFacts facts{"", "Anna", "", "Anna1990"};
  EXPECT_EQ(redactCrashText("pw ANNA1990 for Anna", facts), "pw <redacted> for <user>");
}

// A Linux login name was left in the clear before: only the Windows variables were read.
TEST(CrashFacts, NameThisMachinesAccountAndHost) {
  ::unsetenv("USERNAME");
  ::unsetenv("COMPUTERNAME");
  // Both variables are unset above, so the names have to come from another source than the
  // environment variables Windows uses.
  CrashFacts f = crashFactsFromEnvironment("/games/wow", "pw123456");
  EXPECT_EQ(f.clientDir, "/games/wow");
  // The expected name is that of the effective user, not the real one, which matters if the two
  // differ.
  EXPECT_EQ(f.userName, ::getpwuid(::geteuid())->pw_name);
  // Zero-filled, with one byte held back from gethostname, so a cut host name still ends in a
  // null.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(f.machineName, host);
  EXPECT_EQ(f.password, "pw123456");
  EXPECT_EQ(redactCrashText(std::string("/home/") + f.userName + "/wow", f), "/home/<user>/wow");
}

}  // namespace
}  // namespace korval
