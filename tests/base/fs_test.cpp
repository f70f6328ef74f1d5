/*
 * Runs the atomic writer and the limited reader on real files in a fresh folder per test. The
 * writer is checked for what it leaves behind after success, after a failed preparation step and
 * under two competing threads; readFile then serves to look at the results.
 */
#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace korval;

namespace {
fs::path tempDir() {
  // mkdtemp replaces the X characters in place, so the template must be a writable array and not a
  // string literal.
  char tmpl[] = "/tmp/korval-fs-XXXXXX";
  return fs::path(mkdtemp(tmpl));
}
}  // namespace

TEST(WriteFileAtomic, ReplacesWholeFileWithMode) {
  auto dir = tempDir();
  auto path = dir / "launcher.json";
  ASSERT_TRUE(writeFileAtomic(path, "old", 0644));
  ASSERT_TRUE(writeFileAtomic(path, "new contents", 0600));
  EXPECT_EQ(*readFile(path), "new contents");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "launcher.json.tmp"));
  fs::remove_all(dir);
}

TEST(WriteFileAtomic, FailedPreparationKeepsOldFileAndRemovesTemporary) {
  auto dir = tempDir();
  auto path = dir / "Config.wtf";
  ASSERT_TRUE(writeFileAtomic(path, "SET a \"1\"\n"));
  // The last argument runs before the new text takes the final name; its failure becomes the
  // result of the whole call.
  auto st = writeFileAtomic(path, "SET a \"2\"\n", 0600,
                            [](const fs::path&) -> Status { return fail("cannot restrict"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cannot restrict");
  EXPECT_EQ(*readFile(path), "SET a \"1\"\n");
  EXPECT_FALSE(fs::exists(dir / "Config.wtf.tmp"));
  fs::remove_all(dir);
}

TEST(ReadFile, RefusesPastLimitAndReportsMissing) {
  auto dir = tempDir();
  ASSERT_TRUE(writeFileAtomic(dir / "big", std::string(100, 'x')));
  // The limit is inclusive: 100 bytes pass with 100 and fail with 99.
  EXPECT_FALSE(readFile(dir / "big", 99));
  EXPECT_TRUE(readFile(dir / "big", 100));
  auto missing = readFile(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
  fs::remove_all(dir);
}

TEST(WriteFileAtomic, ConcurrentWritersNeverMixTheirContents) {
  auto dir = tempDir();
  auto path = dir / "launcher.json";
  // Different letters and lengths make a mixture visible, such as 100,000 b followed by a.
  const std::string a(200'000, 'a'), b(100'000, 'b');
  std::atomic<bool> mixed{false};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 40; ++i) {
      EXPECT_TRUE(writeFileAtomic(path, text, 0600));
      auto now = readFile(path);
      if (now && *now != a && *now != b) mixed = true;
    }
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  EXPECT_FALSE(mixed);
  fs::remove_all(dir);
}
