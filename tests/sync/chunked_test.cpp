#include "sync/chunked.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sync/chunkresume.h"
#include "sync/sync_support.h"

using namespace korval;
using namespace korval::testkit;

// The pieces cover the holes exactly, in file order, never across a hole's bounds; they are at
// most kMaxPiece, shrink towards the end, and no sliver is left on its own.
void expectPiecesCover(const std::vector<ChunkSpan>& holes, const std::vector<ChunkSpan>& pieces) {
  size_t h = 0;
  int64_t at = holes.empty() ? 0 : holes[0].start;
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    ASSERT_LT(h, holes.size());
    const auto& p = pieces[i];
    EXPECT_EQ(p.start, at);
    EXPECT_LE(p.end, holes[h].end);
    int64_t len = p.end - p.start + 1;
    EXPECT_LE(len, kMaxPiece + kMinPiece / 2);
    bool holeEnds = p.end == holes[h].end;
    if (!holeEnds) {
      EXPECT_GE(len, kMinPiece);
    }
    if (i > 0 && !holeEnds && pieces[i - 1].end + 1 == p.start) {
      EXPECT_LE(len, pieces[i - 1].end - pieces[i - 1].start + 1);
    }
    at = p.end + 1;
    if (holeEnds && ++h < holes.size()) at = holes[h].start;
  }
  EXPECT_EQ(h, holes.size());
}

TEST(ChunkPlan, PiecesInFileOrderShrinkingTowardsTheEnd) {
  struct Case {
    int64_t size;
    int conns;
    int64_t firstLen;
  };
  const Case cases[] = {
      {1 << 30, 29, kMaxPiece},
      {512 << 20, 29, kMaxPiece},
      {33'554'433, 29, kMinPiece},  // the last piece takes the odd byte
      {100 << 20, 2, kMaxPiece},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.conns) + " connections");
    auto plan = chunkPlan(c.size, c.conns);
    ASSERT_FALSE(plan.empty());
    expectPiecesCover({{0, c.size - 1}}, plan);
    EXPECT_EQ(plan.front().end - plan.front().start + 1, c.firstLen);
    // The last pieces, one round of the connections, are all small.
    for (size_t i = plan.size() - size_t(c.conns); i < plan.size(); ++i)
      EXPECT_LT(plan[i].end - plan[i].start + 1, 2 * kMinPiece);
  }
  EXPECT_TRUE(chunkPlan(33'554'431, 29).empty());  // below 32 MiB
  EXPECT_TRUE(chunkPlan(1 << 30, 1).empty());      // one connection

  // What a resumed download still needs: the holes of its record, cut the same way.
  const std::vector<ChunkSpan> holes = {{1000, 1500}, {5'000'000, 30'000'000}, {40'000'000, 40'700'000}};
  expectPiecesCover(holes, chunkPieces(holes, 8));
  EXPECT_EQ(chunkPieces(holes, 8).front(), holes.front());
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
    EXPECT_EQ(spans.has_value(), c.usable);
  }

  ScratchDir dir;
  fs::path part = dir.path() / "x.mpq.part";
  writeText(part, std::string(100, 'x'));
  EXPECT_FALSE(loadChunkSpans(part, 100));  // no record at all
}

TEST(ResumeRecord, AnEarlierVersionsRecordGivesWhatIsStillToCome) {
  ScratchDir dir;
  fs::path part = dir.path() / "x.mpq.part";
  writeText(part, "");
  ASSERT_EQ(::truncate(part.c_str(), 33'554'432), 0);
  // Complete spans are listed with start = end + 1; only the two partial ones are left.
  fs::copy_file(fixturePath("spans/two-complete-two-partial.json"), spansPath(part));
  EXPECT_EQ(loadChunkSpans(part, 33'554'432),
            (std::vector<ChunkSpan>{{20000000, 25165823}, {30000000, 33554431}}));
  fs::remove(spansPath(part));
  fs::copy_file(fixturePath("spans/all-complete.json"), spansPath(part));
  EXPECT_EQ(loadChunkSpans(part, 33'554'432), std::vector<ChunkSpan>{});  // complete, not absent
}

TEST(ResumeRecord, CreditsSpansAndWritesWhatIsLeftMerged) {
  ScratchDir dir;
  fs::path part = dir.path() / "x.mpq.part";
  const int64_t size = 64ll << 20;
  writeText(part, "");
  ASSERT_EQ(::truncate(part.c_str(), size), 0);
  const int64_t half = size / 2;
  const std::vector<ChunkSpan> plan = {{0, half - 1}, {half, size - 1}};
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

  progress.done(0);  // goes with the next write
  progress.save();
  EXPECT_EQ(readText(spansPath(part)), R"({"size":67108864,"spans":[[39845888,67108863]]})");
  EXPECT_FALSE(present(dir.path() / "x.mpq.part.spans.tmp"));

  // Pieces that meet are one span in the record; complete ones are left out.
  ChunkProgress pieces(part, size, {{0, 9}, {10, 19}, {20, 29}, {30, size - 1}}, std::chrono::hours(1));
  pieces.advance(0, 4);
  pieces.done(2);
  pieces.save();
  EXPECT_EQ(readText(spansPath(part)), R"({"size":67108864,"spans":[[4,19],[30,67108863]]})");
  EXPECT_EQ(loadChunkSpans(part, size), (std::vector<ChunkSpan>{{4, 19}, {30, size - 1}}));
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
  const std::vector<ChunkSpan> plan = {{0, size / 2 - 1}, {size / 2, size - 1}};
  ChunkProgress progress(part, size, plan, std::chrono::milliseconds(50));

  // Far below the byte threshold, but the interval has passed: an interruption now loses
  // nothing that arrived before this block.
  progress.advance(1, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  progress.advance(0, 4096);
  auto saved = loadChunkSpans(part, size);
  ASSERT_TRUE(saved && saved->size() == 2u);
  EXPECT_EQ((*saved)[0].start, plan[0].start + 4096);
  EXPECT_EQ((*saved)[1].start, plan[1].start + 1000);

  // Bytes that were refused after they were credited are taken back, at once.
  progress.rewind(0, plan[0].start);
  EXPECT_EQ(loadChunkSpans(part, size)->at(0).start, plan[0].start);
  progress.rewind(1, plan[1].start + 5000);  // never forward
  EXPECT_EQ(loadChunkSpans(part, size)->at(1).start, plan[1].start + 1000);
}
