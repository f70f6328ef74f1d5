/*
 * Checks how a folder path is judged as a game client and how that judgement reaches the page as
 * JSON. The tests build folders on disk, hand their paths to inspectClient and compare the
 * returned fields, then the exact text that clientInfoJSON gives. The last test enters through
 * inspectRequest, which parses a JSON body first and falls back to the configured folder when the
 * path is empty.
 */
#include "client/inspect.h"

#include <gtest/gtest.h>

#include "client/client_support.h"

using namespace korval;
using namespace korval::testkit;

TEST(InspectClient, UsableClientWithLocalesAndTreeSize) {
  ClientFixture c({"enUS"});
  writeText(c.dir / "Data" / "common.MPQ", std::string(1000, 'c'));
  writeText(c.dir / "Data" / "enUS" / "locale-enUS.MPQ", std::string(24, 'l'));
  // The spaces and the trailing slash must be gone from info.path, or the same folder would show
  // up under two spellings.
  ClientInfo info = inspectClient("  " + c.dir.string() + "/  ");
  EXPECT_EQ(info.path, c.dir.string());
  EXPECT_TRUE(info.isClient);
  EXPECT_EQ(info.locales, std::vector<std::string>{"enUS"});
  EXPECT_EQ(info.files, 3);  // Wow.exe and the two archives
  EXPECT_EQ(info.bytes, 2 + 1000 + 24);
  EXPECT_TRUE(info.writable);
  // Compared as text, so key order counts too. A usable client has no "reason" key at all.
  EXPECT_EQ(dumpJSON(clientInfoJSON(info), -1),
            R"j({"path":)j" + json(c.dir.string()).dump() +
                R"j(,"is_client":true,"locales":["enUS"],"bytes":1026,"files":3,"writable":true,"empty":false})j");
}

TEST(InspectClient, ReasonsAFolderIsNotUsable) {
  ScratchDir scratch;
  fs::path noExe = scratch.path() / "empty";
  fs::create_directories(noExe);
  fs::path noLocale = scratch.path() / "nolocale";
  writeText(noLocale / "Wow.exe", "MZ");
  fs::create_directories(noLocale / "Data");
  fs::path file = scratch.path() / "file.txt";
  writeText(file, "x");
  fs::path other = scratch.path() / "other";
  writeText(other / "notes.txt", "mine");

  // empty: nothing there yet, a fine place for a new install.
  struct Case {
    std::string path;
    std::string reason;
    bool writable;
    bool empty;
  };
  // The folders noExe and other share a reason and differ in empty alone: notes.txt is enough to
  // make a folder not empty.
  const Case cases[] = {
      {"   ", "No folder chosen yet.", false, false},
      {(scratch.path() / "not" / "yet").string(), "That folder does not exist yet.", true, true},
      {file.string(), "That is a file, not a folder.", true, false},
      {noExe.string(), "No Wow.exe here — this is not a WoW client folder.", true, true},
      {other.string(), "No Wow.exe here — this is not a WoW client folder.", true, false},
      {noLocale.string(),
       "Wow.exe is here but Data has no locale folder (enUS, deDE, …), so this client is incomplete.",
       true, false},
  };
  for (const auto& tc : cases) {
    ClientInfo info = inspectClient(tc.path);
    EXPECT_EQ(info.reason, tc.reason) << tc.path;
    EXPECT_EQ(info.writable, tc.writable) << tc.path;
    EXPECT_EQ(info.empty, tc.empty) << tc.path;
    EXPECT_FALSE(info.isClient) << tc.path;
    EXPECT_EQ(info.files, 0) << tc.path;
  }
  // Without a client, locales is written as null rather than as an empty list.
  EXPECT_EQ(dumpJSON(clientInfoJSON(inspectClient("")), -1),
            R"j({"path":"","is_client":false,"locales":null,"bytes":0,"files":0,)j"
            R"j("reason":"No folder chosen yet.","writable":false,"empty":false})j");
  // The write probe leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(noExe));
}

TEST(InspectRequest, BodyToReply) {
  ClientFixture c;
  auto reply = inspectRequest(*c.cfg, R"j({"path": ""})j");  // empty: the configured folder
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ((*reply)["path"], c.dir.string());
  EXPECT_EQ((*reply)["is_client"], true);

  ScratchDir other;
  reply = inspectRequest(*c.cfg, json{{"path", other.path().string()}}.dump());
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ((*reply)["reason"], "No Wow.exe here — this is not a WoW client folder.");

  // The last two bodies are valid JSON of the wrong shape, an array and a number as path. They
  // must be refused with the same prefix as text that does not parse.
  for (const char* bad : {"", "{", "[1]", R"j({"path": 5})j"}) {
    auto refused = inspectRequest(*c.cfg, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().text().starts_with("bad JSON: ")) << refused.error().text();
  }
}
