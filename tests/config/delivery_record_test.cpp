// The record of delivered files: what survives a restart, how paths are compared, which
// source holds a path, and a record that cannot be read.
#include "config/delivery_record.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/json.h"

#include "support/scratch_dir.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using testkit::ScratchDir;
using testkit::writeText;

const std::string kHash = std::string(64, 'a');

TEST(DeliveryRecord, SurvivesARestartPerFolderAndSource) {
  ScratchDir state;
  fs::path file = state / "delivered.json";
  {
    DeliveryRecord record(file);
    record.add("/games/WoW", "client", {"Data/common.MPQ", 10, std::string(64, 'A')});
    record.add("/games/WoW/", "pack:hd", {"Data\\patch-K.MPQ", 20, kHash});
    record.add("/games/WoW-dev", "renderer", {"realm.dll", 30, kHash});
    ASSERT_TRUE(record.save());
    EXPECT_FALSE(fs::exists(state / "delivered.json.tmp"));
  }
  DeliveryRecord again(file);
  auto common = again.find("/games/WoW", "data/COMMON.mpq");  // Windows compares without case
  ASSERT_TRUE(common);
  EXPECT_EQ(common->source, "client");
  EXPECT_EQ(common->file, (DeliveredFile{"Data/common.MPQ", 10, kHash}));
  EXPECT_EQ(again.find("/games/WoW", "Data/patch-K.MPQ")->source, "pack:hd");  // "\" is "/"
  EXPECT_EQ(again.filesOf("/games/WoW", "pack:hd").size(), 1u);
  EXPECT_TRUE(again.hasSource("/games/WoW-dev", "renderer"));
  EXPECT_FALSE(again.hasSource("/games/WoW", "renderer"));  // each folder has its own
  EXPECT_FALSE(again.find("/games/Other", "Data/common.MPQ"));
}

// The text is written without a document tree; it must still be the document a JSON writer
// makes: names that need escaping, files sorted by name, a source whose files all went.
TEST(DeliveryRecord, SavedTextIsThePrettyPrintedDocument) {
  ScratchDir state;
  DeliveryRecord record(state / "delivered.json");
  record.add("/c", "client", {"Data/b.MPQ", 2, kHash});
  record.add("/c", "client", {"Data/A \"q\" \\ \u00e9.MPQ", 1, kHash});
  record.add("/c", "pack:gone", {"x.txt", 3, kHash});
  record.forget("/c", "x.txt");
  record.add("/d", "renderer", {"realm.dll", 4, kHash});
  ASSERT_TRUE(record.save());
  auto with = [&](int64_t size) { return json{{"sha256", kHash}, {"size", size}}; };
  // Folders are kept as the platform's absolute paths ("Z:\\c" under Wine).
  auto key = [](const char* folder) { return pathText(absoluteClean(folder)); };
  json expected = {{"version", 1},
                   {"folders", {{key("/c"), {{"client", {{"Data/A \"q\" \\ \u00e9.MPQ", with(1)}, {"Data/b.MPQ", with(2)}}}}},
                                {key("/d"), {{"renderer", {{"realm.dll", with(4)}}}}}}}};
  EXPECT_EQ(testkit::readText(state / "delivered.json"), dumpJSON(expected));

  DeliveryRecord empty(state / "empty.json");
  empty.add("/c", "client", {"a", 1, kHash});
  empty.forget("/c", "a");
  ASSERT_TRUE(empty.save());
  EXPECT_EQ(testkit::readText(state / "empty.json"), dumpJSON(json{{"version", 1}, {"folders", json::object()}}));
}

TEST(DeliveryRecord, APathHasOneSourceAndForgettingDropsIt) {
  DeliveryRecord record;  // in memory only
  record.add("/c", "client", {"realm.dll", 1, kHash});
  record.add("/c", "renderer", {"Realm.dll", 2, kHash});
  EXPECT_EQ(record.find("/c", "realm.dll")->source, "renderer");
  EXPECT_FALSE(record.hasSource("/c", "client"));
  record.forget("/c", "REALM.DLL");
  EXPECT_FALSE(record.find("/c", "realm.dll"));
  EXPECT_TRUE(record.save());
}

// Files a plan hashed and found right: unknown ones join under their source; a listed path
// keeps its source and entry, also when the entry is for other bytes.
TEST(DeliveryRecord, AdoptAddsOnlyFilesItDoesNotList) {
  DeliveryRecord record;
  const std::string other(64, 'b');
  record.add("/c", "pack:hd", {"Data/known.MPQ", 5, kHash});
  record.add("/c", "client", {"Data/other.MPQ", 5, other});
  record.adopt("/c", {{"client", {"Data/new.MPQ", 3, std::string(64, 'A')}},
                      {"client", {"DATA/KNOWN.MPQ", 5, kHash}},
                      {"client", {"Data/other.MPQ", 5, kHash}}});
  EXPECT_EQ(record.find("/c", "Data/new.MPQ")->file, (DeliveredFile{"Data/new.MPQ", 3, kHash}));
  EXPECT_EQ(record.find("/c", "Data/known.MPQ")->source, "pack:hd");
  EXPECT_EQ(record.find("/c", "Data/other.MPQ")->file, (DeliveredFile{"Data/other.MPQ", 5, other}));
}

// Builds before and after this one read each other's records: fields a build does not know
// in a file's entry are passed over, and the next save writes the entry as this build does.
TEST(DeliveryRecord, FieldsItDoesNotKnowAreIgnored) {
  ScratchDir state;
  auto key = pathText(absoluteClean("/c"));
  json entry = {{"sha256", kHash}, {"size", 4}, {"modified", 7}, {"changed", 8}};
  writeText(state / "delivered.json",
            dumpJSON(json{{"version", 1}, {"folders", {{key, {{"client", {{"a.MPQ", entry}}}}}}}}));
  DeliveryRecord record(state / "delivered.json");
  EXPECT_EQ(record.find("/c", "a.MPQ")->file, (DeliveredFile{"a.MPQ", 4, kHash}));
  record.add("/c", "client", {"b.MPQ", 2, kHash});
  ASSERT_TRUE(record.save());
  auto saved = parseJSON(testkit::readText(state / "delivered.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["folders"][key]["client"]["a.MPQ"], (json{{"sha256", kHash}, {"size", 4}}));
}

// A damaged record proves nothing: every file counts as the player's.
TEST(DeliveryRecord, AnUnreadableRecordListsNothing) {
  ScratchDir state;
  for (const std::string text : {"{\"version\": 1, \"folders\": {\"/c\": ", "{\"version\": 9, \"folders\": {}}", "[]"}) {
    SCOPED_TRACE(text);
    writeText(state / "delivered.json", text);
    DeliveryRecord record(state / "delivered.json");
    EXPECT_FALSE(record.find("/c", "Wow.exe"));
  }
}

}  // namespace
}  // namespace korval
