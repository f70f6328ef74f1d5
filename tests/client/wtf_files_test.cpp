/*
 * Checks the text files the launcher keeps for the game: realmlist.wtf in the locale folders and
 * Config.wtf in the WTF folder. The tests set values through a ClientFixture, call one function
 * and mostly compare whole files, so line order, quotes and CRLF line ends count. Writing
 * Config.wtf first reads the old file, keeps the player's lines and replaces the launcher's own.
 * Credentials join them when the auto-login patch, a saved password and a non-empty account come
 * together.
 */
#include "client/wtf_files.h"

#include <gtest/gtest.h>

#include "client/client_support.h"
#include "client/locales.h"

using namespace korval;
using namespace korval::testkit;

namespace {

fs::path configWTF(const ClientFixture& c) { return c.dir / "WTF" / "Config.wtf"; }

// Both steps are needed: setPassword without the savePassword flag is a password for this run,
// which is not written to Config.wtf.
void savePassword(ClientFixture& c, const std::string& password) {
  c.set([](ConfigData& d) { d.savePassword = true; });
  c.cfg->setPassword(password);
}

void installAutoLoginPatch(const ClientFixture& c) {
  writeText(c.dir / "Data" / "enUS" / "patch-enUS-4.MPQ", "MPQ");
}

}  // namespace

TEST(LocaleDirs, KnownFoldersInFixedOrder) {
  ClientFixture c({"ruRU", "enUS", "deDE"});
  fs::create_directories(c.dir / "Data" / "xxXX");       // not a known locale
  writeText(c.dir / "Data" / "frFR", "a file, not a folder");
  // Neither the order in which the fixture lists the folders nor the alphabet gives this result;
  // the list has an order of its own.
  EXPECT_EQ(localeDirs(*c.cfg), (std::vector<std::string>{"enUS", "deDE", "ruRU"}));

  // The default fixture comes with enUS, so an empty list has to be passed to get a client without
  // locales.
  ClientFixture none(std::vector<std::string>{});
  EXPECT_TRUE(localeDirs(*none.cfg).empty());
}

TEST(WriteRealmlist, WritesEveryInstalledLocaleAndLogs) {
  ClientFixture c({"enUS", "deDE"});
  // The spaces must disappear from the file and from the log line alike.
  c.set([](ConfigData& d) { d.realmlist = "  logon.example.org  "; });
  LogMarker log;
  ASSERT_TRUE(writeRealmlist(*c.cfg));
  for (const char* locale : {"enUS", "deDE"}) {
    fs::path file = c.dir / "Data" / locale / "realmlist.wtf";
    EXPECT_EQ(readText(file), "set realmlist logon.example.org\r\n");
    if (testkit::kPosixModes) {
      EXPECT_EQ(modeOf(file), 0644u);
    }
  }
  EXPECT_EQ(log.since(), (std::vector<std::string>{
                             "realmlist set to \"logon.example.org\" in enUS",
                             "realmlist set to \"logon.example.org\" in deDE"}));
}

TEST(WriteRealmlist, Refusals) {
  ClientFixture noLocale(std::vector<std::string>{});
  auto st = writeRealmlist(*noLocale.cfg);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no locale folder found under " + (noLocale.dir / "Data").string() +
                                   " — is the client installed?");

  ClientFixture empty;
  empty.set([](ConfigData& d) { d.realmlist = "   "; });
  st = writeRealmlist(*empty.cfg);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no realmlist configured");

  // A line break would smuggle further commands into the file.
  ClientFixture twoLines;
  twoLines.set([](ConfigData& d) { d.realmlist = "a.example\r\nset patchlist evil"; });
  st = writeRealmlist(*twoLines.cfg);
  ASSERT_FALSE(st);
  // The whole value is refused before anything is written, so not even its harmless first line
  // reaches the file.
  EXPECT_FALSE(fs::exists(twoLines.dir / "Data" / "enUS" / "realmlist.wtf"));
}

TEST(WriteRealmlist, UnwritableFileNamesTheOperationAndPath) {
  ClientFixture c;
  // A folder where the temporary file would go makes the write fail even for root.
  fs::create_directories(c.dir / "Data" / "enUS" / "realmlist.wtf.tmp" / "x");
  auto st = writeRealmlist(*c.cfg);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("cannot write realmlist.wtf: ")) << st.error().text();
}

TEST(AutoLoginReady, PatchNamesAndPlaces) {
  struct Case {
    std::vector<std::string> files;  // relative to the client folder
    bool ready;
  };
  // After the locale name, 4, 5 and x are accepted, while 2, 3, 10 and no suffix are not. The
  // extension may be in either case but has to end the name, so .MPQ.bak fails.
  const Case cases[] = {
      {{"Data/enUS/patch-enUS-4.MPQ"}, true},
      {{"Data/enGB/patch-enGB-x.mpq"}, true},
      {{"Data/patch-enUS-5.mpq"}, true},  // directly in Data
      {{"Data/enUS/patch-enUS.MPQ", "Data/enUS/patch-enUS-2.MPQ", "Data/enUS/patch-enUS-3.MPQ"},
       false},
      {{"Data/enUS/deeper/patch-enUS-4.MPQ"}, false},  // only Data and its direct subfolders
      {{"Data/enUS/patch-enUS-10.MPQ", "Data/enUS/patch-enUS-4.MPQ.bak"}, false},
      {{}, false},
  };
  for (const auto& tc : cases) {
    // A new client for each case, so that a patch from an earlier case cannot make a later one
    // ready.
    ClientFixture c;
    for (const auto& f : tc.files) writeText(c.dir / f, "MPQ");
    EXPECT_EQ(autoLoginReady(*c.cfg), tc.ready) << ::testing::PrintToString(tc.files);
  }
  // A folder with a matching name does not count.
  ClientFixture c;
  fs::create_directories(c.dir / "Data" / "enUS" / "patch-enUS-4.MPQ");
  EXPECT_FALSE(autoLoginReady(*c.cfg));
}

TEST(ReadConfigWTF, ManagedQuotedValuesUnderCatalogueNames) {
  ClientFixture c;
  EXPECT_TRUE(readConfigWTF(*c.cfg)->empty());  // no file: no values, no error

  writeText(configWTF(c), fixtureText("wtf/player-config.wtf") + "\nSET gxWindow \"0\"\n");
  auto values = readConfigWTF(*c.cfg);
  ASSERT_TRUE(values) << values.error().text();
  // Unquoted lines and unmanaged names are not values; a later line wins.
  EXPECT_EQ(*values, (std::map<std::string, std::string>{
                         {"Sound_MusicVolume", "0.4"}, {"gxWindow", "0"}, {"locale", "enUS"}}));

  // The second line has 1048577 characters, so the file is larger than 1 MiB. The read then fails
  // as a whole and does not return the valid gxWindow line above it.
  writeText(configWTF(c), "SET gxWindow \"1\"\n" + std::string((1 << 20) + 1, 'x') + "\n");
  values = readConfigWTF(*c.cfg);
  ASSERT_FALSE(values);
  EXPECT_TRUE(values.error().text().starts_with("cannot read Config.wtf: ")) << values.error().text();
}

TEST(WriteConfigWTF, KeepsPlayersLinesAndReplacesTheLaunchersBlock) {
  ClientFixture c;
  writeText(configWTF(c), fixtureText("wtf/player-config.wtf"));
  ASSERT_TRUE(writeConfigWTF(*c.cfg));
  std::string expected = fixtureText("wtf/player-config.expected.wtf");
  EXPECT_EQ(readText(configWTF(c)), expected);
  if (testkit::kPosixModes) {
    EXPECT_EQ(modeOf(configWTF(c)), 0644u);  // no credentials in it
  }
  // The new text goes through this temporary name, which must not stay behind after a successful
  // write.
  EXPECT_FALSE(fs::exists(configWTF(c).string() + ".tmp"));

  // Running it again changes nothing.
  ASSERT_TRUE(writeConfigWTF(*c.cfg));
  EXPECT_EQ(readText(configWTF(c)), expected);
}

TEST(WriteConfigWTF, FreshFileWithDefaultsAndManagedSettingsInCatalogueOrder) {
  ClientFixture c;
  c.set([](ConfigData& d) {
    // Names match in any case, so maxfps becomes maxFPS. Gamma holds nothing but spaces and
    // therefore gets no line in the result.
    d.clientSettings = {{"maxfps", " 120 "}, {"gxCursor", "1"}, {"Gamma", "   "}};
  });
  ASSERT_TRUE(writeConfigWTF(*c.cfg));
  EXPECT_EQ(readText(configWTF(c)),
            "SET realmList \"logon.test\"\r\n"
            "SET accountName \"Player\"\r\n"
            "SET gxWindow \"0\"\r\n"
            "SET gxCursor \"1\"\r\n"  // the player's choice replaces the default
            "SET maxFPS \"120\"\r\n"  // the catalogue's spelling, trimmed
            "SET fileErrors \"1\"\r\n");
}

TEST(WriteConfigWTF, ValuesLoseCharactersTheFormatCannotHold) {
  ClientFixture c;
  c.set([](ConfigData& d) {
    d.account = "Pla\"yer\\";
    // Removing the quotes, the backslash and the line break joins the rest to "Speakers RealtekSET
    // x". The trailing SET x stays inside the quoted value and cannot become a command of its own.
    d.clientSettings = {{"Sound_OutputDriverName", "Speakers \"Realtek\"\\\r\nSET x"}};
  });
  ASSERT_TRUE(writeConfigWTF(*c.cfg));
  std::string text = readText(configWTF(c));
  EXPECT_NE(text.find("SET accountName \"Player\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SET Sound_OutputDriverName \"Speakers RealtekSET x\"\r\n"), std::string::npos)
      << text;
}

TEST(WriteConfigWTF, CredentialsOnlyWithThePatchAndASavedPassword) {
  // What a client without extra settings gets. The cases below add the credentials to it or expect
  // exactly this text.
  const std::string block =
      "SET realmList \"logon.test\"\r\nSET accountName \"Player\"\r\nSET gxWindow \"0\"\r\n"
      "SET gxCursor \"0\"\r\nSET fileErrors \"1\"\r\n";
  // Credentials left by an earlier run. They must go in every case that starts with them, whether
  // or not new ones are written.
  const std::string old = "SET korvalAccount \"old\"\r\nSET korvalPassword \"old\"\r\n";

  {  // patch installed, password saved: credentials last, file restricted
    ClientFixture c;
    installAutoLoginPatch(c);
    // The spaces around the password are trimmed: the file gets s3cret.
    savePassword(c, " s3cret ");
    writeText(configWTF(c), old);
    ASSERT_TRUE(writeConfigWTF(*c.cfg));
    EXPECT_EQ(readText(configWTF(c)),
              block + "SET korvalAccount \"Player\"\r\nSET korvalPassword \"s3cret\"\r\n");
    if (testkit::kPosixModes) {
      // The mode follows the content: 0600 with credentials in the file, 0644 in the case without
      // them below.
      EXPECT_EQ(modeOf(configWTF(c)), 0600u);
    }
  }
  {  // no patch: old credentials removed, none written, file not restricted
    ClientFixture c;
    savePassword(c, "s3cret");
    writeText(configWTF(c), old);
    ASSERT_TRUE(writeConfigWTF(*c.cfg));
    EXPECT_EQ(readText(configWTF(c)), block);
    if (testkit::kPosixModes) {
      EXPECT_EQ(modeOf(configWTF(c)), 0644u);
    }
  }
  {  // patch installed, password only for this run: none written
    ClientFixture c;
    installAutoLoginPatch(c);
    // The savePassword flag is not set here, which is the one difference from the first case.
    c.cfg->setPassword("s3cret");
    writeText(configWTF(c), old);
    ASSERT_TRUE(writeConfigWTF(*c.cfg));
    EXPECT_EQ(readText(configWTF(c)), block);
  }
  {  // saved but empty account: no credentials
    ClientFixture c;
    installAutoLoginPatch(c);
    c.set([](ConfigData& d) { d.account = " "; });
    savePassword(c, "s3cret");
    ASSERT_TRUE(writeConfigWTF(*c.cfg));
    // Both credential names begin with korval, so one search covers them.
    EXPECT_EQ(readText(configWTF(c)).find("korval"), std::string::npos);
  }
}

TEST(WriteConfigWTF, FailedWriteLeavesTheOldFileWhole) {
  ClientFixture c;
  writeText(configWTF(c), "SET gxApi \"d3d9\"\r\n");
  // The x inside keeps the folder from being empty, so a plain remove of a leftover temporary file
  // would not clear the way either.
  fs::create_directories(configWTF(c).string() + ".tmp/x");  // the temporary file cannot be made
  auto st = writeConfigWTF(*c.cfg);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("cannot write Config.wtf: ")) << st.error().text();
  // The old text survives because the new one is prepared elsewhere and Config.wtf itself is not
  // touched until that has worked.
  EXPECT_EQ(readText(configWTF(c)), "SET gxApi \"d3d9\"\r\n");

  ClientFixture unreadable;
  // A Config.wtf that cannot be read must stop the write. Taking it for an empty file would lose
  // the player's own lines.
  fs::create_directories(configWTF(unreadable) / "occupied");  // Config.wtf is a folder
  st = writeConfigWTF(*unreadable.cfg);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("cannot read Config.wtf: ")) << st.error().text();
  EXPECT_TRUE(fs::is_directory(configWTF(unreadable) / "occupied"));
  // The read comes first, so its failure leaves no temporary file.
  EXPECT_FALSE(fs::exists(configWTF(unreadable).string() + ".tmp"));
}

TEST(WriteConfigWTF, WTFFolderThatCannotBeCreated) {
  ClientFixture c;
  writeText(c.dir / "WTF", "a file where the folder belongs");
  auto st = writeConfigWTF(*c.cfg);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("cannot create the WTF folder for Config.wtf: "))
      << st.error().text();
  // The system's own reason closes the message, so the player can see that WTF is not a folder.
  EXPECT_TRUE(st.error().text().ends_with(": Not a directory")) << st.error().text();
}

TEST(EscapeWTF, RemovesRatherThanEscapes) {
  // Backslash, quote, carriage return and line feed are dropped without a replacement, so five
  // letters remain.
  EXPECT_EQ(escapeWTF("a\\b\"c\rd\ne"), "abcde");
  EXPECT_EQ(escapeWTF("plain value"), "plain value");
}
