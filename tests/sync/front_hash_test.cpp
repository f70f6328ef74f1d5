// The hash taken behind the front of a chunked download: pieces finishing out of order, bytes
// taken back, and a download that never completes.
#include "sync/front_hash.h"

#include <gtest/gtest.h>

#include "sync/chunkresume.h"
#include "sync/partfile.h"
#include "sync/sync_support.h"

using namespace korval;
using namespace korval::testkit;

namespace {

struct Part {
  ScratchDir dir;
  fs::path path = dir.path() / "x.mpq.part";
  PartFile file;

  explicit Part(int64_t size) : file(open(path)) { EXPECT_TRUE(file.setLength(size)); }
  static PartFile open(const fs::path& p) {
    auto f = PartFile::openWrite(p, PartFile::Mode::Truncate);
    if (!f) throw std::runtime_error(f.error().text());
    return std::move(*f);
  }
  void put(const std::string& data, const ChunkSpan& s) {
    ASSERT_TRUE(file.writeAt(s.start, data.data() + s.start, size_t(s.end - s.start + 1)));
  }
};

}  // namespace

TEST(FrontHash, DigestOfPiecesThatFinishOutOfOrder) {
  const std::string data = bytesOf((5 << 20) + 123, 7);
  const int64_t size = int64_t(data.size());
  Part part(size);
  auto front = FrontHash::start(part.path, size);
  ASSERT_TRUE(front) << front.error().text();
  const int64_t m = 1 << 20;
  const std::vector<ChunkSpan> pieces = {{0, m - 1}, {m, 2 * m - 1}, {2 * m, 3 * m - 1}, {3 * m, 4 * m - 1},
                                         {4 * m, size - 1}};
  ChunkProgress progress(part.path, size, pieces, std::chrono::hours(1), front->get());
  // The front stays at 0 until the first piece is in, then passes the finished ones at once;
  // the last piece arrives in two blocks.
  for (size_t i : {3, 1, 2, 0}) {
    part.put(data, pieces[i]);
    progress.done(i);
  }
  part.put(data, {4 * m, 4 * m + 99});
  progress.advance(4, 100);
  part.put(data, {4 * m + 100, size - 1});
  progress.done(4);
  EXPECT_EQ((*front)->digest(), sha256Hex(data));
}

TEST(FrontHash, NeverADigestOfBytesThatWereReplaced) {
  const std::string good = bytesOf(3 << 20, 1);
  std::string bad = good;
  bad[(2 << 20) + 5] ^= 0x20;
  const int64_t size = int64_t(good.size());
  Part part(size);
  auto front = FrontHash::start(part.path, size);
  ASSERT_TRUE(front);
  ChunkProgress progress(part.path, size, {{0, size - 1}}, std::chrono::hours(1), front->get());
  // A reply is credited, then refused and fetched again: whatever the thread had read of the
  // refused bytes must not end in the digest.
  part.put(bad, {0, size - 1});
  progress.advance(0, size);
  progress.rewind(0, 1 << 20);
  part.put(good, {1 << 20, size - 1});
  progress.advance(0, size - (1 << 20));
  auto digest = (*front)->digest();
  if (digest) {
    EXPECT_EQ(*digest, sha256Hex(good));  // the refused bytes were not read yet
  }
}

TEST(FrontHash, AnUnfinishedDownloadHasNoDigest) {
  Part part(4 << 20);
  auto front = FrontHash::start(part.path, 4 << 20);
  ASSERT_TRUE(front);
  (*front)->moveTo(3 << 20);
  EXPECT_EQ((*front)->digest(), std::nullopt);
}
