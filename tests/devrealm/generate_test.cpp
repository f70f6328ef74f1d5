// The fake client and its manifest: deterministic, exact in size, published in the manifest
// format the launcher reads.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "support/realm_fixture.h"

namespace korval::testkit {
namespace {

// Runs `devrealm publish` for dir and returns the manifest text.
std::string publish(const fs::path& dir, std::vector<std::string> extra = {}) {
  // The manifest goes beside the folder and not into it, so it cannot be listed as one of the
  // client's files. Folder "a" gives "a.json".
  fs::path out = dir.parent_path() / (dir.filename().string() + ".json");
  std::vector<std::string> argv = {devrealmBinary(), "publish", "--dir", dir.string(), "--out", out.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto pid = startProcess(argv);
  EXPECT_TRUE(pid);
  // Waits for the process to end before the file is read; a failed wait becomes -1 and so fails
  // the check.
  EXPECT_EQ(waitProcess(*pid).value_or(-1), 0);
  // An unreadable manifest becomes an empty text, which the callers then fail to parse.
  return readFile(out).value_or("");
}

TEST(GenerateTest, SameSeedSameBytesOtherSeedOtherBytes) {
  ScratchDir scratch;
  // The last argument is the seed: a and b share 7, and c gets 8.
  ASSERT_TRUE(generateClient(scratch / "a", 3 << 20, 7));
  ASSERT_TRUE(generateClient(scratch / "b", 3 << 20, 7));
  ASSERT_TRUE(generateClient(scratch / "c", 3 << 20, 8));
  auto a = parseJSON(publish(scratch / "a")).value();
  auto b = parseJSON(publish(scratch / "b")).value();
  auto c = parseJSON(publish(scratch / "c")).value();
  // The lists hold a hash for each file, so comparing them compares the contents without reading
  // the files again.
  EXPECT_EQ(a["files"], b["files"]);
  EXPECT_NE(a["files"], c["files"]);
  int64_t total = 0;
  for (const auto& f : a["files"]) total += f["size"].get<int64_t>();
  EXPECT_EQ(total, 3 << 20);
}

TEST(GenerateTest, FlatLayoutWritesEqualFiles) {
  ScratchDir scratch;
  // 200 << 10 is 204,800 bytes; spread over the 200 files of the last argument, that makes 1024
  // bytes each.
  ASSERT_TRUE(generateClient(scratch / "flat", 200 << 10, 1, 200));
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(scratch / "flat"))
    if (e.is_regular_file()) {
      ++files;
      EXPECT_EQ(e.file_size(), 1024u) << e.path();
    }
  EXPECT_EQ(files, 200);
}

TEST(PublishTest, WritesTheManifestFormat) {
  ScratchDir scratch;
  writeText(scratch / "c/Wow.exe", "exe");
  writeText(scratch / "c/Data/enUS/extra.MPQ", "x");
  writeText(scratch / "c/.hidden", "h");
  auto text = publish(scratch / "c", {"--base-url", "http://127.0.0.1:1/files/", "--version", "v7",
                                      "--optional", "Data/enUS/"});
  // Uses the parser that keeps keys in written order, since that order is compared below.
  auto doc = parseOrderedJSON(text).value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "base_url", "notes", "files"}));
  EXPECT_EQ(doc["version"], "v7");
  EXPECT_EQ(doc["base_url"], "http://127.0.0.1:1/files/");
  ASSERT_EQ(doc["files"].size(), 2u);  // the hidden file is left out
  // Entries are sorted by path: "Data" comes before "Wow.exe", although Wow.exe was written first.
  EXPECT_EQ(doc["files"][0]["path"], "Data/enUS/extra.MPQ");
  // The --optional value is a path prefix, so it marks each file below Data/enUS/.
  EXPECT_EQ(doc["files"][0]["optional"], true);
  EXPECT_EQ(doc["files"][1]["path"], "Wow.exe");
  EXPECT_EQ(doc["files"][1]["size"], 3);
  // The digest of the three bytes "exe", so the hash is checked against a fixed value and not only
  // for its length.
  EXPECT_EQ(doc["files"][1]["sha256"], "9095bdb859308b62acf04036ffd4adfe366d7f737d276eb6c46ae434f3816c9b");
  // A required file has no such key at all, rather than one set to false.
  EXPECT_FALSE(doc["files"][1].contains("optional"));
}

}  // namespace
}  // namespace korval::testkit
