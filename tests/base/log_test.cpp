/*
 * Checks the activity log, which is shared by the whole process: logf adds entries and logSnapshot
 * returns them oldest first.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

using namespace korval;

TEST(ActivityLog, KeepsNewest300WithTimeStamps) {
  // One entry more than is kept, so "entry 0" drops out along with anything logged earlier.
  for (int i = 0; i < 301; ++i) logf("entry {}", i);
  auto snap = logSnapshot();
  ASSERT_EQ(snap.size(), 300u);
  EXPECT_TRUE(RE2::FullMatch(snap.front(), R"(\d\d:\d\d:\d\d  entry 1)")) << snap.front();
  EXPECT_TRUE(snap.back().ends_with("  entry 300"));
}

TEST(ActivityLog, LineBreakStaysOneEntryAndSnapshotsDoNotGrow) {
  logf("first\n  second");
  auto snap = logSnapshot();
  EXPECT_TRUE(snap.back().ends_with("first\n  second"));
  logf("later");
  EXPECT_TRUE(snap.back().ends_with("first\n  second"));
}
