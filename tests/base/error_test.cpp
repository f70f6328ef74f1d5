/*
 * Checks how errors keep their kind while context is added: wrapping puts new text before the old
 * with a colon, and the errno or cancelled state of the innermost error still answers the queries.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace korval;

TEST(Error, WrapJoinsWithColonAndKeepsCause) {
  Error e = Error::wrap("cannot read Config.wtf", Error::fromErrno("open x", EACCES));
  EXPECT_EQ(e.text(), "cannot read Config.wtf: open x: Permission denied");
  EXPECT_TRUE(e.isPermission());
  EXPECT_EQ(e.sysErrno(), EACCES);
  EXPECT_FALSE(e.isCancelled());
}

TEST(Error, CancelledSeenThroughWrapping) {
  Error e = Error::wrap("install", Error::wrap("Data/common.MPQ", Error::cancelled()));
  EXPECT_TRUE(e.isCancelled());
  EXPECT_EQ(Error::cancelled().text(), "cancelled");
}

// Kinds are drawn from errno: EROFS counts as a permission refusal, a full disk (ENOSPC) does not.
TEST(Error, ReadOnlyFileSystemCountsAsRefusal) {
  EXPECT_TRUE(Error::fromErrno("", EROFS).isPermission());
  EXPECT_FALSE(Error::fromErrno("", ENOSPC).isPermission());
  EXPECT_TRUE(Error::fromErrno("", ENOENT).isNotFound());
}
