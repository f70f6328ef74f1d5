// The realm's file server against a real client: the manifest it publishes, byte ranges and
// their validators, and the documents a test can put in place.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "devrealm/devrealm_support.h"
#include "support/realm_fixture.h"

namespace korval::testkit {
namespace {

// Adds nothing to RealmTest; it gives these tests a suite name of their own.
class FileServerTest : public RealmTest {};

TEST_F(FileServerTest, ManifestListsEveryFileWithItsSizeAndHash) {
  auto reply = exchange(realm->manifestUrl());
  ASSERT_FALSE(reply.error) << reply.error->text();
  ASSERT_EQ(reply.status, 200);
  auto manifest = parseJSON(reply.body);
  ASSERT_TRUE(manifest);
  const auto& files = (*manifest)["files"];
  int64_t total = 0;
  std::vector<std::string> paths;
  for (const auto& f : files) {
    paths.push_back(f["path"]);
    total += f["size"].get<int64_t>();
    EXPECT_EQ(f["size"].get<int64_t>(), int64_t(fs::file_size(realm->clientDir() / f["path"].get<std::string>())));
    // SHA-256 gives 32 bytes, which are 64 hex digits.
    EXPECT_EQ(f["sha256"].get<std::string>().size(), 64u);
  }
  // The sizes add up to exactly 4 MiB, so the client folder is generated to a precise total.
  EXPECT_EQ(total, 4 << 20);
  for (const char* expected : {"Wow.exe", "Data/common.MPQ", "Data/enUS/locale-enUS.MPQ", "Data/enUS/eula.txt"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end()) << expected;
  EXPECT_FALSE(manifest->contains("base_url"));  // files lie beside the manifest
}

TEST_F(FileServerTest, AnswersRangesExactly) {
  const fs::path file = realm->clientDir() / kArchive;
  const int64_t size = int64_t(fs::file_size(file));
  // The file's last byte is size - 1. "bytes=1000-" runs up to it, and "bytes=-500" means the
  // final 500 bytes, so it starts at size - 500.
  struct Case {
    std::string range;
    long status;
    int64_t first, last;  // expected body span (whole file for 200)
  } cases[] = {
      {"", 200, 0, size - 1},
      {"bytes=0-0", 206, 0, 0},
      {"bytes=100-1099", 206, 100, 1099},
      {"bytes=1000-", 206, 1000, size - 1},
      {"bytes=-500", 206, size - 500, size - 1},
      {"bytes=10-" + std::to_string(size + 100), 206, 10, size - 1},  // clamped to the end
      {"bytes=0-1,5-9", 200, 0, size - 1},                            // several ranges: whole body
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    std::vector<std::pair<std::string, std::string>> headers;
    // The first row sends no Range header at all, which is not the same as sending an empty one.
    if (!c.range.empty()) headers.push_back({"Range", c.range});
    auto reply = exchange(realm->fileUrl(kArchive), headers);
    ASSERT_FALSE(reply.error) << reply.error->text();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, fileSlice(file, c.first, c.last));
    // The header describes a part of a file, so a reply with the whole body must not carry it.
    if (c.status == 206)
      EXPECT_EQ(reply.headers.get("Content-Range"), fmt::format("bytes {}-{}/{}", c.first, c.last, size));
    else
      EXPECT_FALSE(reply.headers.has("Content-Range"));
    EXPECT_EQ(reply.headers.get("Accept-Ranges"), "bytes");
  }
}

TEST_F(FileServerTest, RangePastTheEndIsUnsatisfiable) {
  const int64_t size = int64_t(fs::file_size(realm->clientDir() / kArchive));
  // Starts one past the last byte, the smallest offset that no longer names anything in the file.
  auto reply = exchange(realm->fileUrl(kArchive), {{"Range", fmt::format("bytes={}-", size)}});
  EXPECT_EQ(reply.status, 416);
  // The star stands for "no range", and the size after it tells the client how long the file
  // really is.
  EXPECT_EQ(reply.headers.get("Content-Range"), fmt::format("bytes */{}", size));
}

TEST_F(FileServerTest, IfRangeHonoursTheRangeOnlyForTheCurrentValidators) {
  // HEAD supplies the validators without a body; its Content-Length must still be that of the
  // whole file.
  auto head = exchange(realm->fileUrl(kArchive), {}, "HEAD");
  ASSERT_EQ(head.status, 200);
  const std::string etag = head.headers.get("ETag"), modified = head.headers.get("Last-Modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ(head.headers.get("Content-Length"), std::to_string(fs::file_size(realm->clientDir() / kArchive)));
  EXPECT_TRUE(head.body.empty());

  // The current ETag and the current date each keep the range. A validator that no longer matches
  // is not an error: the whole file comes back with 200, so a client cannot join parts of two
  // versions.
  for (const auto& [validator, status] : {std::pair{etag, 206L}, {modified, 206L}, {std::string("\"stale\""), 200L}}) {
    SCOPED_TRACE(validator);
    auto reply = exchange(realm->fileUrl(kArchive), {{"Range", "bytes=0-99"}, {"If-Range", validator}});
    EXPECT_EQ(reply.status, status);
  }
}

TEST_F(FileServerTest, RefusesPathsOutsideTheFolderAndHiddenFiles) {
  // This file and the next one really exist, so their 404 shows a refusal and not merely a missing
  // file.
  writeText(realm->clientDir() / ".secret", "x");
  writeText(realm->clientDir().parent_path() / "outside.txt", "x");
  // %2e%2e is ".." in percent encoding, so the check has to hold after decoding as well. Nope.exe
  // is simply absent and gets the same status.
  for (const char* path : {"/downloads/.secret", "/downloads/../outside.txt", "/downloads/%2e%2e/outside.txt",
                           "/downloads/Data/../../outside.txt", "/downloads/Nope.exe"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(exchange(realm->url(path)).status, 404);
  }
}

TEST_F(FileServerTest, RepublishPicksUpChangedFiles) {
  writeText(realm->clientDir() / "Data/enUS/new.txt", "fresh");
  // The manifest is rebuilt here; the new file is looked for in the one fetched afterwards.
  ASSERT_TRUE(realm->republish());
  auto manifest = parseJSON(exchange(realm->manifestUrl()).body);
  ASSERT_TRUE(manifest);
  bool found = false;
  for (const auto& f : (*manifest)["files"])
    if (f["path"] == "Data/enUS/new.txt") {
      found = true;
      // "fresh" is five bytes long.
      EXPECT_EQ(f["size"], 5);

    }
  // Without this check the test would pass if the loop never met the new file.
  EXPECT_TRUE(found);
}

TEST_F(FileServerTest, DocumentsWinOverFilesAndCarryTheirStatus) {
  // Takes the place of the manifest built from the files and must come back byte for byte.
  ASSERT_TRUE(realm->putDocument("/downloads/manifest.json", "{\"files\": []}"));
  // A document can carry an error status, so a test can make a known path answer as if it were
  // missing.
  ASSERT_TRUE(realm->putDocument("/downloads/manifest-dev.json", "gone", 404));
  auto live = exchange(realm->manifestUrl());
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.body, "{\"files\": []}");
  EXPECT_EQ(exchange(realm->url("/downloads/manifest-dev.json")).status, 404);
}

TEST_F(FileServerTest, RequestLogShowsWhatWasAsked) {
  // Empties the log first, so the count below covers only the requests made here.
  ASSERT_TRUE(realm->clearRequests());
  exchange(realm->fileUrl(kArchive), {{"Range", "bytes=0-9"}});
  exchange(realm->fileUrl(kArchive), {{"Range", "bytes=10-19"}});
  exchange(realm->fileUrl("Wow.exe"));
  auto log = realm->requests("/downloads/Data/common.MPQ");
  ASSERT_TRUE(log);
  // Three requests were made, but the log is filtered by path, so the one for Wow.exe is not among
  // them.
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0]["range"], "bytes=0-9");
  EXPECT_EQ((*log)[1]["range"], "bytes=10-19");
  EXPECT_EQ((*log)[1]["status"], 206);
  // Bytes 10 to 19 inclusive are ten bytes of body.
  EXPECT_EQ((*log)[1]["sent"], 10);
}

}  // namespace
}  // namespace korval::testkit
