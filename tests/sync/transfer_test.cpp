// One file through the real transfer code against the test realm (devrealm) and nginx on
// loopback: server faults and their messages, resume of single and chunked downloads,
// corruption, republished files, and what is left on disk after a failure.
#include "sync/config_target.h"
#include "sync/transfer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/http.h"
#include "support/nginx_fixture.h"
#include "support/realm_fixture.h"
#include "sync/chunked.h"
#include "sync/chunkresume.h"
#include "sync/sync_support.h"

using namespace korval;
using namespace korval::testkit;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLarge = "Data/common.MPQ";  // about 39 MiB of a 96 MiB client: chunked
constexpr const char* kSmall = "Data/patch.MPQ";   // about 2 MiB: one stream

class TransferTest : public testkit::RealmTest {
 protected:
  testkit::DevRealmOptions realmOptions() const override { return {.clientSize = 96 << 20}; }

  void SetUp() override {
    RealmTest::SetUp();
    auto m = fetchManifest(realm->manifestUrl());
    ASSERT_TRUE(m) << m.error().text();
    manifest = *m;
    timing.retryStep = 10ms;
    timing.stall = 60s;
  }

  FetchContext ctx() {
    target = syncTargetOf(*fx.cfg);
    return FetchContext{target, http::Client::download(), cancel, timing, {}};
  }
  SyncTarget target;

  const ManifestFile& entry(std::string_view path) const {
    for (const auto& f : manifest.files)
      if (f.path == path) return f;
    throw std::runtime_error("no such entry");
  }
  std::string published(std::string_view path) const { return readText(realm->clientDir() / path); }

  // The Range headers of the GET requests for path, in order.
  std::vector<std::string> ranges(std::string_view path) const {
    auto log = realm->requests("/downloads/" + std::string(path));
    EXPECT_TRUE(log) << log.error().text();
    std::vector<std::string> out;
    for (const auto& r : *log)
      if (r.value("method", "") == "GET") out.push_back(r.value("range", ""));
    return out;
  }

  void fault(json rule) {
    auto st = realm->addFault(rule);
    ASSERT_TRUE(st) << st.error().text();
  }

  // Runs fetchWithRetry and sums what it credited.
  Status fetchFile(std::string_view path, int64_t* credited = nullptr) {
    std::atomic<int64_t> sum{0};
    auto st = fetchWithRetry(ctx(), manifest, [&](int64_t n) { sum += n; }, entry(path));
    if (credited) *credited = sum;
    return st;
  }

  SyncFixture fx;
  Manifest manifest;
  std::atomic<bool> cancel{false};
  SyncTiming timing;
};

std::string filePath(std::string_view rel) { return "/downloads/" + std::string(rel); }

TEST_F(TransferTest, ChunkedAndSingleDownloadsVerifyAndReplaceTheFile) {
  writeText(fx.at(kLarge), "an old copy");
  int64_t credited = 0;
  ASSERT_TRUE(fetchFile(kLarge, &credited));
  EXPECT_EQ(readText(fx.at(kLarge)), published(kLarge));
  EXPECT_EQ(credited, entry(kLarge).size);
  EXPECT_FALSE(present(fx.at(std::string(kLarge) + ".part")));
  EXPECT_FALSE(present(fx.at(std::string(kLarge) + ".part.spans")));
  // The probe, then one ranged request per piece.
  auto r = ranges(kLarge);
  auto plan = chunkPlan(entry(kLarge).size, 29);
  ASSERT_EQ(r.size(), 1 + plan.size());
  EXPECT_EQ(r[0], "bytes=0-0");
  for (const auto& span : plan)
    EXPECT_NE(std::find(r.begin(), r.end(), fmt::format("bytes={}-{}", span.start, span.end)), r.end());

  ASSERT_TRUE(fetchFile(kSmall));
  EXPECT_EQ(readText(fx.at(kSmall)), published(kSmall));
  EXPECT_EQ(ranges(kSmall), std::vector<std::string>{""});
}

TEST_F(TransferTest, OptionalFilesAreRecordedAsDeliveredAndRendererBackupsAreGuarded) {
  ManifestFile optional = entry("Data/enUS/tos.txt");
  optional.optional = true;
  ASSERT_TRUE(fetchWithRetry(ctx(), manifest, {}, optional));
  EXPECT_EQ(fx.cfg->snapshot().deliveredOptional, std::vector<std::string>{"Data/enUS/tos.txt"});
  EXPECT_TRUE(fx.cfg->wasDelivered("Data/enUS/tos.txt"));

  // A renderer backup stands only for the developer build's realm.dll.
  ManifestFile backup = entry("Wow.exe");
  backup.rendererBackup = true;
  auto st = fetch(ctx(), manifest, {}, backup);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "invalid renderer backup target");
  EXPECT_FALSE(present(fx.at("Wow.exe")));
}

TEST_F(TransferTest, EveryServerFaultHasItsOwnMessage) {
  struct Case {
    json rule;
    const char* path;
    std::vector<std::string> fragments;  // each found in the error
  };
  const std::vector<Case> cases = {
      {{{"kind", "wrong_content_range"}},
       kLarge,
       {": the server answered from the wrong offset: asked for bytes ",
        "This is a fault in the download server, not in the files on disk"}},
      {{{"kind", "short_range"}, {"value", 1 << 19}},
       kLarge,
       {": the server shortened the range — a proxy or CDN in front of it is capping how much it "
        "will serve per request: asked for bytes ",
        " (524288 bytes). This is a fault in the download server, not in the files on disk"}},
      {{{"kind", "missing_content_range"}},
       kLarge,
       {": cannot tell where the server's data belongs (asked for bytes ",
        "): the 206 response carried no Content-Range header. The download server is not "
        "answering ranged requests correctly"}},
      {{{"kind", "content_range"}, {"text", "bytes */41000000"}},
       kLarge,
       {"Content-Range \"bytes */41000000\" has no first-last byte range"}},
      {{{"kind", "content_range"}, {"text", "items 0-1/2"}},
       kLarge,
       {"Content-Range \"items 0-1/2\" is not measured in bytes"}},
      {{{"kind", "no_ranges"}}, kLarge, {": expected 206 for a ranged request, got 200"}},
      {{{"kind", "status"}, {"value", 503}}, kSmall, {"HTTP 503"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.dump());
    ASSERT_TRUE(realm->clearFaults());
    json rule = c.rule;
    rule["path"] = filePath(c.path);
    rule["min_length"] = 2;  // the one-byte range probe passes untouched
    fault(rule);
    auto st = fetch(ctx(), manifest, {}, entry(c.path));
    ASSERT_FALSE(st);
    for (const auto& f : c.fragments)
      EXPECT_NE(st.error().text().find(f), std::string::npos) << st.error().text();
    if (std::string_view(c.path) == kLarge) {
      EXPECT_TRUE(st.error().text().starts_with("range "));
    }
    EXPECT_FALSE(present(fx.at(c.path)));  // nothing under the final name
  }
}

TEST_F(TransferTest, AStalledTransferEndsAndTheNextAttemptResumes) {
  timing.stall = 300ms;
  fault({{"kind", "stall"}, {"value", 30}, {"after", 1 << 20}, {"path", filePath(kSmall)}, {"times", 1}});
  LogMarker log;
  ASSERT_TRUE(fetchFile(kSmall));
  EXPECT_TRUE(log.contains("retrying Data/patch.MPQ (attempt 2/3) after: stalled: no data for 300ms"));
  auto r = ranges(kSmall);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1], "bytes=1048576-");
  EXPECT_EQ(readText(fx.at(kSmall)), published(kSmall));
}

TEST_F(TransferTest, SingleStreamResumesFromThePartAndStartsOverWhenRangesAreIgnored) {
  const std::string want = published(kSmall);
  fs::path part = fx.at(std::string(kSmall) + ".part");

  // Interrupted earlier at 1 MiB: the next attempt asks for the rest and credits what it has
  // as found in place, apart from the bytes received.
  writeText(part, want.substr(0, 1 << 20));
  std::vector<int64_t> credits, found;
  std::mutex mu;
  FetchContext resuming = ctx();
  resuming.onResumed = [&](int64_t n) { std::lock_guard l(mu); found.push_back(n); };
  auto st = fetchWithRetry(resuming, manifest, [&](int64_t n) { std::lock_guard l(mu); credits.push_back(n); },
                           entry(kSmall));
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(ranges(kSmall), std::vector<std::string>{"bytes=1048576-"});
  EXPECT_EQ(found, std::vector<int64_t>{1 << 20});
  int64_t received = 0;
  for (auto c : credits) received += c;
  EXPECT_EQ(received, int64_t(want.size()) - (1 << 20));
  EXPECT_EQ(readText(fx.at(kSmall)), want);

  // A server that ignores the range sends everything: the part starts over, nothing in advance.
  ASSERT_TRUE(realm->clearRequests());
  fs::remove(fx.at(kSmall));
  writeText(part, std::string(1 << 20, 'j'));  // leftovers that must not survive
  fault({{"kind", "no_ranges"}, {"path", filePath(kSmall)}});
  credits.clear();
  st = fetchWithRetry(ctx(), manifest, [&](int64_t n) { std::lock_guard l(mu); credits.push_back(n); },
                      entry(kSmall));
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(ranges(kSmall), std::vector<std::string>{"bytes=1048576-"});
  int64_t sum = 0;
  for (auto c : credits) {
    EXPECT_GT(c, 0);
    EXPECT_LE(c, 256 << 10);  // block by block, no credit for the old part
    sum += c;
  }
  EXPECT_EQ(sum, int64_t(want.size()));
  EXPECT_EQ(readText(fx.at(kSmall)), want);
}

TEST_F(TransferTest, ABodyLongerThanTheFileIsCutOffAndNotKept) {
  const int64_t size = entry(kSmall).size;
  const std::string want = published(kSmall);
  fs::path part = fx.at(std::string(kSmall) + ".part");
  // The server goes on sending 64 MiB after the file (without a Content-Length): the attempt
  // ends at the published size and keeps nothing of the reply, fresh or resumed.
  fault({{"kind", "overrun"}, {"value", 64 << 20}, {"path", filePath(kSmall)}});
  for (int64_t have : {int64_t(0), int64_t(1) << 20}) {
    SCOPED_TRACE(have);
    ASSERT_TRUE(realm->clearRequests());
    if (have > 0) writeText(part, want.substr(0, size_t(have)));
    auto st = fetch(ctx(), manifest, {}, entry(kSmall));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("size mismatch: got ")) << st.error().text();
    EXPECT_TRUE(st.error().text().ends_with(fmt::format(" bytes, expected {}", size))) << st.error().text();
    EXPECT_EQ(readText(part), want.substr(0, size_t(have)));
    EXPECT_FALSE(present(fx.at(kSmall)));
    auto log = realm->requests(filePath(kSmall));
    ASSERT_TRUE(log && log->size() == 1);
    EXPECT_LT((*log)[0].value("sent", int64_t(0)), size + (32 << 20));  // socket buffers at most
  }
}

TEST_F(TransferTest, ASpanLongerThanItsRangeIsRefusedAndNotCredited) {
  const int64_t size = entry(kLarge).size;
  fault({{"kind", "overrun"}, {"value", 1 << 20}, {"path", filePath(kLarge)}, {"min_length", 2}});
  std::atomic<int64_t> credited{0};
  auto st = fetch(ctx(), manifest, [&](int64_t n) { credited += n; }, entry(kLarge));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("range ")) << st.error().text();
  EXPECT_NE(st.error().text().find(": size mismatch: got "), std::string::npos) << st.error().text();
  EXPECT_EQ(credited.load(), 0);
  // No piece claims a byte of those replies: the next attempt asks for the whole file.
  EXPECT_EQ(loadChunkSpans(fx.at(std::string(kLarge) + ".part"), size), (std::vector<ChunkSpan>{{0, size - 1}}));
}

TEST_F(TransferTest, ASingleStreamAppendsOnlyWhatContinuesThePart) {
  const int64_t size = entry(kSmall).size;
  const std::string want = published(kSmall);
  fs::path part = fx.at(std::string(kSmall) + ".part");
  writeText(part, want.substr(0, 1 << 20));
  fault({{"kind", "wrong_content_range"}, {"value", 4096}, {"path", filePath(kSmall)}});
  auto st = fetch(ctx(), manifest, {}, entry(kSmall));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with(fmt::format(
      "the server answered from the wrong offset: asked for bytes 1048576-{} ({} bytes), got 1052672-",
      size - 1, size - (1 << 20))))
      << st.error().text();
  EXPECT_EQ(readText(part), want.substr(0, 1 << 20));  // nothing appended

  ASSERT_TRUE(realm->clearFaults());
  ASSERT_TRUE(fetch(ctx(), manifest, {}, entry(kSmall)));
  EXPECT_EQ(readText(fx.at(kSmall)), want);
}

TEST_F(TransferTest, DroppedConnectionsResumeEachSpanFromWhereItStopped) {
  const auto plan = chunkPlan(entry(kLarge).size, 29);
  // Not a whole number of the writer's gathered writes: what was gathered when the connection
  // dropped is written and credited too.
  const int64_t dropAfter = 600 << 10;
  fault({{"kind", "drop_after"}, {"value", dropAfter}, {"path", filePath(kLarge)}, {"times", 1}, {"min_length", 2}});
  int64_t credited = 0;
  auto st = fetchFile(kLarge, &credited);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(readText(fx.at(kLarge)), published(kLarge));
  EXPECT_EQ(credited, entry(kLarge).size);
  // One piece lost its connection after 600 KiB; its next request asks for the rest only.
  auto r = ranges(kLarge);
  ASSERT_EQ(r.size(), 2 + plan.size());
  int resumed = 0;
  for (const auto& span : plan)
    if (std::find(r.begin(), r.end(), fmt::format("bytes={}-{}", span.start + dropAfter, span.end)) != r.end())
      ++resumed;
  EXPECT_EQ(resumed, 1);
}

// Four equal spans, as records of earlier versions cut a file of this size.
std::vector<ChunkSpan> fourSpans(int64_t size) {
  std::vector<ChunkSpan> spans;
  for (int64_t i = 0; i < 4; ++i) spans.push_back({i * (size / 4), i == 3 ? size - 1 : (i + 1) * (size / 4) - 1});
  return spans;
}

// The record in the form earlier versions wrote it: every span listed, complete ones with
// start = end + 1.
std::string recordOfEarlierVersion(int64_t size, const std::vector<ChunkSpan>& spans) {
  json list = json::array();
  for (const auto& s : spans) list.push_back({s.start, s.end});
  return json{{"size", size}, {"spans", list}}.dump();
}

// "bytes=a-b" of every piece cut from holes.
std::vector<std::string> pieceRanges(const std::vector<ChunkSpan>& holes) {
  std::vector<std::string> out;
  for (const auto& p : chunkPieces(holes, 29)) out.push_back(fmt::format("bytes={}-{}", p.start, p.end));
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(TransferTest, AResumedChunkedDownloadAsksOnlyForTheMissingBytes) {
  const int64_t size = entry(kLarge).size;
  // An earlier version's record: spans 0 and 2 complete, 1 and 3 partly there; the missing
  // bytes are zeros in the part.
  std::vector<ChunkSpan> saved = fourSpans(size);
  saved[0].start = saved[0].end + 1;
  saved[2].start = saved[2].end + 1;
  saved[1].start += 1'000'000;
  saved[3].start += 123'457;
  std::string part = published(kLarge);
  for (const auto& s : saved)
    if (!s.complete()) std::fill(part.begin() + s.start, part.begin() + s.end + 1, '\0');
  fs::path partPath = fx.at(std::string(kLarge) + ".part");
  writeText(partPath, part);
  writeText(spansPath(partPath), recordOfEarlierVersion(size, saved));

  std::atomic<int64_t> credited{0}, found{0};
  FetchContext resuming = ctx();
  resuming.onResumed = [&](int64_t n) { found += n; };
  ASSERT_TRUE(fetchWithRetry(resuming, manifest, [&](int64_t n) { credited += n; }, entry(kLarge)));
  EXPECT_EQ(readText(fx.at(kLarge)), published(kLarge));
  auto asked = ranges(kLarge);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], "bytes=0-0");
  asked.erase(asked.begin());
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, pieceRanges({saved[1], saved[3]}));
  // Bytes already on disk count as found in place, not as received.
  EXPECT_EQ(credited, (saved[1].end - saved[1].start + 1) + (saved[3].end - saved[3].start + 1));
  EXPECT_EQ(found, size - credited);
  EXPECT_FALSE(present(spansPath(partPath)));

  // A record in which every span is complete goes straight to verification.
  ASSERT_TRUE(realm->clearRequests());
  fs::remove(fx.at(kLarge));
  writeText(partPath, published(kLarge));
  for (auto& s : saved) s.start = s.end + 1;
  writeText(spansPath(partPath), recordOfEarlierVersion(size, saved));
  ASSERT_TRUE(fetchFile(kLarge));
  EXPECT_EQ(ranges(kLarge), std::vector<std::string>{"bytes=0-0"});
  // The same in this version's form, which lists no span at all.
  ASSERT_TRUE(realm->clearRequests());
  fs::remove(fx.at(kLarge));
  writeText(partPath, published(kLarge));
  writeText(spansPath(partPath), encodeChunkState(size, saved));
  ASSERT_TRUE(fetchFile(kLarge));
  EXPECT_EQ(ranges(kLarge), std::vector<std::string>{"bytes=0-0"});
}

TEST_F(TransferTest, AFailedRangeProbeDoesNotThrowAwayRecordedSpans) {
  const int64_t size = entry(kLarge).size;
  auto saved = fourSpans(size);
  for (auto& s : saved) s.start += (s.end - s.start) / 2;  // every span half done
  fs::path partPath = fx.at(std::string(kLarge) + ".part");
  writeText(partPath, published(kLarge));
  writeText(spansPath(partPath), encodeChunkState(size, saved));
  // The first request (the probe) gets no usable answer; afterwards the server is fine.
  timing.stall = 300ms;
  fault({{"kind", "stall"}, {"value", 30}, {"path", filePath(kLarge)}, {"times", 1}});

  LogMarker log;
  ASSERT_TRUE(fetchFile(kLarge));
  EXPECT_TRUE(log.contains("after: cannot ask the server for ranges: stalled: no data for 300ms"));
  EXPECT_EQ(readText(fx.at(kLarge)), published(kLarge));
  for (const auto& r : ranges(kLarge)) EXPECT_NE(r, "");  // never the whole file again
  EXPECT_EQ(ranges(kLarge).size(), 2u + chunkPieces(saved, 29).size());
}

TEST_F(TransferTest, ACorruptedDownloadIsCaughtAndFetchedAgainFromZero) {
  fault({{"kind", "corrupt"}, {"value", 12345}, {"path", filePath(kSmall)}, {"times", 1}});
  LogMarker log;
  int64_t credited = 0;
  ASSERT_TRUE(fetchFile(kSmall, &credited));
  EXPECT_TRUE(log.contains("retrying Data/patch.MPQ (attempt 2/3) after: checksum mismatch — the download was corrupted"));
  EXPECT_EQ(ranges(kSmall), (std::vector<std::string>{"", ""}));  // the second from scratch
  EXPECT_EQ(credited, entry(kSmall).size);  // the bad attempt's bytes were taken back
  EXPECT_EQ(readText(fx.at(kSmall)), published(kSmall));
}

TEST_F(TransferTest, TheHashTakenDuringAChunkedDownloadCatchesALieInAnyPiece) {
  const ManifestFile& file = entry(kLarge);
  const std::string url = file.resolveURL(manifest.baseUrl);
  const fs::path part = fx.at(std::string(kLarge) + ".part");
  fs::create_directories(part.parent_path());
  // One byte flipped by the server in the first piece, one in the middle and one in the last.
  for (int64_t at : {int64_t(-1), int64_t(7), file.size / 2 + 3, file.size - 2}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(realm->clearFaults());
    fs::remove(part);
    fs::remove(spansPath(part));
    if (at >= 0) fault({{"kind", "corrupt"}, {"value", at}, {"path", filePath(kLarge)}, {"times", 1}, {"min_length", 2}});
    std::optional<std::string> streamed;
    ASSERT_TRUE(fetchChunked(ctx(), url, part, file.size, 29, {}, streamed));
    ASSERT_TRUE(streamed);  // taken while the pieces arrived
    EXPECT_EQ(*streamed, sha256Hex(readText(part)));
    EXPECT_EQ(*streamed == file.sha256, at < 0);
  }

  // Through a whole attempt: the file is refused and nothing takes its place.
  ASSERT_TRUE(realm->clearFaults());
  fault({{"kind", "corrupt"}, {"value", file.size / 3}, {"path", filePath(kLarge)}, {"times", 1}, {"min_length", 2}});
  auto st = fetch(ctx(), manifest, {}, file);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "checksum mismatch — the download was corrupted");
  EXPECT_FALSE(present(fx.at(kLarge)));
  EXPECT_FALSE(present(part));
}

TEST_F(TransferTest, ARepublishedFileIsNotResumedFromItsStaleRecord) {
  const int64_t size = entry(kLarge).size;
  fs::path partPath = fx.at(std::string(kLarge) + ".part");

  // The old publication had another size: its part and record are dropped, a fresh plan runs.
  std::vector<ChunkSpan> old = chunkPlan(size + 4096, 29);
  old[0].start = old[0].end + 1;
  writeText(partPath, std::string(size_t(size + 4096), 'o'));
  writeText(spansPath(partPath), encodeChunkState(size + 4096, old));
  ASSERT_TRUE(fetchFile(kLarge));
  EXPECT_EQ(readText(fx.at(kLarge)), published(kLarge));
  EXPECT_EQ(ranges(kLarge).size(), 1 + chunkPlan(size, 29).size());  // probe and every piece

  // Same size, other contents, and a record claiming everything is there: verification fails,
  // the part and record go, and the next attempt downloads everything.
  ASSERT_TRUE(realm->clearRequests());
  fs::remove(fx.at(kLarge));
  writeText(partPath, std::string(size_t(size), 'o'));
  auto done = chunkPlan(size, 29);
  for (auto& s : done) s.start = s.end + 1;
  writeText(spansPath(partPath), encodeChunkState(size, done));
  LogMarker log;
  ASSERT_TRUE(fetchFile(kLarge));
  EXPECT_TRUE(log.contains("after: checksum mismatch — the download was corrupted"));
  EXPECT_EQ(readText(fx.at(kLarge)), published(kLarge));
  EXPECT_EQ(ranges(kLarge).size(), 2 + chunkPlan(size, 29).size());  // probe; probe and every piece
}

TEST_F(TransferTest, AFailedFileKeepsTheOldFileAndItsProgressForTheNextRun) {
  const std::string old = "the copy the player has now";
  writeText(fx.at(kLarge), old);
  // Every request drops after 64 KiB: three attempts of three tries each leave every piece of
  // about 1 MiB short of its end.
  fault({{"kind", "drop_after"}, {"value", 64 << 10}, {"path", filePath(kLarge)}, {"min_length", 2}});
  auto st = fetchFile(kLarge);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("range ")) << st.error().text();
  EXPECT_EQ(readText(fx.at(kLarge)), old);  // never replaced by anything unverified
  fs::path partPath = fx.at(std::string(kLarge) + ".part");
  auto saved = loadChunkSpans(partPath, entry(kLarge).size);
  ASSERT_TRUE(saved && !saved->empty());
  EXPECT_LT(spanBytes(*saved), entry(kLarge).size - (1 << 20));  // what arrived is on record

  ASSERT_TRUE(realm->clearFaults());
  ASSERT_TRUE(realm->clearRequests());
  ASSERT_TRUE(fetchFile(kLarge));
  EXPECT_EQ(readText(fx.at(kLarge)), published(kLarge));
  auto r = ranges(kLarge);
  ASSERT_FALSE(r.empty());
  r.erase(r.begin());  // the probe
  std::sort(r.begin(), r.end());
  EXPECT_EQ(r, pieceRanges(*saved));
}

TEST_F(TransferTest, CancelStopsATransferAndItsRetries) {
  fault({{"kind", "rate"}, {"value", 1 << 20}, {"path", filePath(kLarge)}});
  std::atomic<int64_t> got{0};
  std::thread canceller([&] {
    eventually([&] { return got.load() > (2 << 20); });
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto st = fetchWithRetry(ctx(), manifest, [&](int64_t n) { got += n; }, entry(kLarge));
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_FALSE(present(fx.at(kLarge)));
  auto left = loadChunkSpans(fx.at(std::string(kLarge) + ".part"), entry(kLarge).size);
  ASSERT_TRUE(left);
  EXPECT_LT(spanBytes(*left), entry(kLarge).size);
}

// A one-reply-per-connection server that answers every request with the same raw bytes.
class CannedServer {
 public:
  explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          request.append(buf, size_t(n));
        }
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/f"; }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(SpanTransfer, AShortBodyIsTheServerEndingTheTransferEarly) {
  // The reply promises bytes 100-299 but its body, honestly sized, holds only 100 of them.
  CannedServer srv("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-299/1000\r\n"
                   "Content-Length: 100\r\nConnection: close\r\n\r\n" + bytesOf(100, 3));
  SyncFixture fx;
  std::atomic<bool> cancel{false};
  SyncTarget target = syncTargetOf(*fx.cfg);
  FetchContext ctx{target, http::Client::download(), cancel, {}, {}};
  fs::path part = fx.at("f.part");
  writeText(part, std::string(1000, '\0'));
  auto file = PartFile::openWrite(part, PartFile::Mode::Keep);
  ASSERT_TRUE(file);
  SharedPart shared(*file);
  auto [written, st] = fetchSpanOnce(ctx, srv.url(), shared, 100, 299, {}, {});
  EXPECT_EQ(written, 100);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "the server ended the transfer 100 bytes early: bytes 100-299 needed 200 bytes, 100 "
            "arrived. The connection dropped or something between the launcher and the server "
            "truncated the range");
}

TEST(Nginx, ChunkedDownloadAndSingleStreamResume) {
  if (!testkit::nginxAvailable()) GTEST_SKIP() << "nginx is not installed";
  ScratchDir root;
  std::string large = bytesOf(40 << 20, 11), small = bytesOf(3 << 20, 12);
  writeText(root.path() / "d/Data/big.MPQ", large);
  writeText(root.path() / "d/Data/small.MPQ", small);
  auto nginx = testkit::Nginx::start({.root = root.path()});
  ASSERT_TRUE(nginx) << nginx.error().text();

  SyncFixture fx;
  std::atomic<bool> cancel{false};
  SyncTarget target = syncTargetOf(*fx.cfg);
  FetchContext ctx{target, http::Client::download(), cancel, {}, {}};
  Manifest m;
  m.baseUrl = (*nginx)->url("/d/");
  m.files = {entryFor("Data/big.MPQ", large), entryFor("Data/small.MPQ", small)};
  writeText(fx.at("Data/small.MPQ.part"), small.substr(0, 1'000'000));

  ASSERT_TRUE(fetchWithRetry(ctx, m, {}, m.files[0]));
  ASSERT_TRUE(fetchWithRetry(ctx, m, {}, m.files[1]));
  EXPECT_EQ(readText(fx.at("Data/big.MPQ")), large);
  EXPECT_EQ(readText(fx.at("Data/small.MPQ")), small);

  auto lines = (*nginx)->accessLines();
  auto count = [&](std::string_view text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("/d/Data/big.MPQ \"bytes=0-0\" 206"), 1);
  EXPECT_EQ(count("/d/Data/big.MPQ \"bytes=") - 1, int64_t(chunkPlan(40 << 20, target.limits.perFile()).size()));
  EXPECT_EQ(count("/d/Data/small.MPQ \"bytes=1000000-\" 206"), 1);
}

TEST(SpanTransfer, ABodilessRefusalReadsAsItsStatus) {
  CannedServer srv("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  SyncFixture fx;
  std::atomic<bool> cancel{false};
  SyncTarget target = syncTargetOf(*fx.cfg);
  FetchContext ctx{target, http::Client::download(), cancel, {}, {}};
  Manifest m;
  m.files = {entryFor("Data/x.MPQ", "xyz")};
  m.files[0].url = srv.url();
  auto st = fetch(ctx, m, {}, m.files[0]);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "HTTP 404");
  EXPECT_FALSE(present(fx.at("Data/x.MPQ")));
}

TEST_F(TransferTest, AFileThatFailsVerificationLeavesNoPartBehind) {
  // The published file is one byte shorter than its entry says: its bytes never verify.
  ManifestFile wrong = entry(kSmall);
  wrong.size += 1;
  auto st = fetchWithRetry(ctx(), manifest, {}, wrong);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("size mismatch"), std::string::npos) << st.error().text();
  EXPECT_FALSE(present(fx.at(kSmall)));
  EXPECT_FALSE(present(fx.at(std::string(kSmall) + ".part")));
}

}  // namespace
