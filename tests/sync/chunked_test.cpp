#include "sync/chunked.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sync/chunkresume.h"
#include "sync/sync_support.h"

using namespace korval;
using namespace korval::testkit;

TEST(ChunkPlan, SpansOfAtLeastEightMebibytesAtMostThirtyTwo) {
  struct Case {
    int64_t size;
    int conns;
    size_t spans;
    int64_t firstEnd, lastStart, lastEnd;
  };
  const Case cases[] = {
      {33'554'432, 29, 4, 8'388'607, 25'165'824, 33'554'431},
      {33'554'433, 29, 4, 8'388'607, 25'165'824, 33'554'432},  // the last span takes the rest
      {1'073'741'824, 29, 29, 37'025'579, 28 * 37'025'580ll, 1'073'741'823},
      {1'073'741'824, 48, 32, 33'554'431, 31 * 33'554'432ll, 1'073'741'823},
      {100 << 20, 2, 2, (50 << 20) - 1, 50 << 20, (100 << 20) - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.conns) + " connections");
    auto plan = chunkPlan(c.size, c.conns);
    ASSERT_EQ(plan.size(), c.spans);
    EXPECT_EQ(plan.front().start, 0);
    EXPECT_EQ(plan.front().end, c.firstEnd);
    EXPECT_EQ(plan.back().start, c.lastStart);
    EXPECT_EQ(plan.back().end, c.lastEnd);
    for (size_t i = 1; i < plan.size(); ++i) EXPECT_EQ(plan[i].start, plan[i - 1].end + 1);
  }
  EXPECT_TRUE(chunkPlan(33'554'431, 29).empty());  // below 32 MiB
  EXPECT_TRUE(chunkPlan(1 << 30, 1).empty());      // one connection
}

TEST(ContentRange, ParsesBytesRangesAndNamesEachFault) {
  struct Case {
    const char* header;
    int64_t first, last;
    const char* error;
  };
  const Case cases[] = {
      {"bytes 0-1048575/8388608", 0, 1048575, nullptr},
      {"  bytes=5-9/*  ", 5, 9, nullptr},
      {"bytes 7-7", 7, 7, nullptr},
      {"", 0, 0, "the 206 response carried no Content-Range header"},
      {"items 0-1/2", 0, 0, "Content-Range \"items 0-1/2\" is not measured in bytes"},
      {"bytes", 0, 0, "Content-Range \"bytes\" is not measured in bytes"},
      {"bytesx0-1/2", 0, 0, "Content-Range \"bytesx0-1/2\" is not measured in bytes"},
      {"bytes */8388608", 0, 0, "Content-Range \"bytes */8388608\" has no first-last byte range"},
      {"bytes x-9/10", 0, 0, "Content-Range \"bytes x-9/10\" has an unreadable start offset"},
      {"bytes 0-/10", 0, 0, "Content-Range \"bytes 0-/10\" has an unreadable end offset"},
      {"bytes 9-3/10", 0, 0, "Content-Range \"bytes 9-3/10\" describes an impossible range"},
      {"bytes -3-9/10", 0, 0, "Content-Range \"bytes -3-9/10\" has an unreadable start offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto r = parseContentRange(c.header);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->first, c.first);
      EXPECT_EQ(r->second, c.last);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST(ContentRange, MismatchReasonsInOrder) {
  EXPECT_EQ(rangeMismatchError(0, 8388607, 0, 1048575).text(),
            "the server shortened the range — a proxy or CDN in front of it is capping how much "
            "it will serve per request: asked for bytes 0-8388607 (8388608 bytes), got 0-1048575 "
            "(1048576 bytes). This is a fault in the download server, not in the files on disk");
  EXPECT_TRUE(rangeMismatchError(100, 199, 101, 150).text().starts_with(
      "the server answered from the wrong offset: asked for bytes 100-199 (100 bytes), got 101-150 (50 bytes)."));
  EXPECT_TRUE(rangeMismatchError(100, 199, 100, 299).text().starts_with(
      "the server sent a wider range than the one requested: "));
}

namespace {

struct RecordCase {
  const char* fixture;
  int64_t partSize;
  bool usable;
};

}  // namespace

TEST(ResumeRecord, IsValidatedBeforeItIsTrusted) {
  const int64_t size = 33'554'432;
  const RecordCase cases[] = {
      {"two-complete-two-partial.json", size, true},
      {"all-complete.json", size, true},
      {"two-complete-two-partial.json", size - 1, false},  // .part of another length
      {"republished-size.json", size, false},               // the file was republished
      {"end-past-size.json", size, false},
      {"start-two-beyond-end.json", size, false},
      {"negative-start.json", size, false},
      {"three-numbers.json", size, false},
      {"span-as-object.json", size, false},
      {"truncated.json", size, false},
      {"size-as-text.json", size, false},
      {"too-many-spans.json", size, false},
      {"overlapping.json", size, false},       // two connections would write the same bytes
      {"same-span-twice.json", size, false},
      {"out-of-order.json", size, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    ScratchDir dir;
    fs::path part = dir.path() / "x.mpq.part";
    writeText(part, "");
    ASSERT_EQ(::truncate(part.c_str(), c.partSize), 0);
    fs::copy_file(fixturePath(std::string("spans/") + c.fixture), spansPath(part));
    auto spans = loadChunkSpans(part, size);
    EXPECT_EQ(!spans.empty(), c.usable);
  }

  ScratchDir dir;
  fs::path part = dir.path() / "x.mpq.part";
  writeText(part, std::string(100, 'x'));
  EXPECT_TRUE(loadChunkSpans(part, 100).empty());  // no record at all
}

TEST(ResumeRecord, CreditsSpansAndWritesTheRecordAtEveryMilestone) {
  ScratchDir dir;
  fs::path part = dir.path() / "x.mpq.part";
  const int64_t size = 64ll << 20;
  writeText(part, "");
  ASSERT_EQ(::truncate(part.c_str(), size), 0);
  auto plan = chunkPlan(size, 2);
  ChunkProgress progress(part, size, plan, std::chrono::hours(1));  // bytes decide here

  progress.advance(0, 0);
  progress.advance(0, -5);
  progress.advance(7, 100);  // no such span
  EXPECT_EQ(progress.spans(), plan);
  EXPECT_FALSE(present(spansPath(part)));  // nothing worth writing yet

  progress.advance(0, 10 << 20);
  EXPECT_FALSE(present(spansPath(part)));
  progress.advance(1, 6 << 20);  // 16 MiB credited in all: written
  ASSERT_TRUE(present(spansPath(part)));
  EXPECT_EQ(readText(spansPath(part)),
            R"({"size":67108864,"spans":[[10485760,33554431],[39845888,67108863]]})");

  progress.done(0);  // a completed span is written at once
  auto loaded = loadChunkSpans(part, size);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_TRUE(loaded[0].complete());
  EXPECT_EQ(loaded[1].start, 39845888);
  EXPECT_FALSE(present(dir.path() / "x.mpq.part.spans.tmp"));
}

TEST(ResumeRecord, AFailedReplacementLeavesNoTemporaryFile) {
  ScratchDir dir;
  fs::path part = dir.path() / "x.mpq.part";
  writeText(part, std::string(64, 'x'));
  // Something that cannot be replaced by a file stands where the record goes.
  fs::create_directories(spansPath(part) / "keep");
  ChunkProgress progress(part, 64, {{0, 63}});
  progress.save();
  EXPECT_TRUE(fs::is_directory(spansPath(part) / "keep"));
  EXPECT_FALSE(present(dir.path() / "x.mpq.part.spans.tmp"));
}

TEST(ResumeRecord, IsWrittenWhileBytesArriveSlowly) {
  ScratchDir dir;
  fs::path part = dir.path() / "x.mpq.part";
  const int64_t size = 64ll << 20;
  writeText(part, "");
  ASSERT_EQ(::truncate(part.c_str(), size), 0);
  auto plan = chunkPlan(size, 2);
  ChunkProgress progress(part, size, plan, std::chrono::milliseconds(50));

  // Far below the byte threshold, but the interval has passed: an interruption now loses
  // nothing that arrived before this block.
  progress.advance(1, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  progress.advance(0, 4096);
  auto saved = loadChunkSpans(part, size);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].start, plan[0].start + 4096);
  EXPECT_EQ(saved[1].start, plan[1].start + 1000);

  // Bytes that were refused after they were credited are taken back, at once.
  progress.rewind(0, plan[0].start);
  EXPECT_EQ(loadChunkSpans(part, size)[0].start, plan[0].start);
  progress.rewind(1, plan[1].start + 5000);  // never forward
  EXPECT_EQ(loadChunkSpans(part, size)[1].start, plan[1].start + 1000);
}
