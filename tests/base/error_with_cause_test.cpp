/*
 * Checks an error whose text is written out in full while its cause still answers the queries.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"

namespace korval {
namespace {

TEST(ErrorWithCause, TextIsTheSentenceAndTheCauseStaysInspectable) {
  Error cause = Error::fromErrno("open x", EACCES);
  // The cause's text appears once, because withCause adds nothing to the sentence given.
  Error e = Error::withCause("x: refused (" + cause.text() + ")", cause);
  EXPECT_EQ(e.text(), "x: refused (open x: Permission denied)");
  EXPECT_TRUE(e.isPermission());
  EXPECT_EQ(e.sysErrno(), EACCES);
  EXPECT_EQ(Error::wrap("saving", e).text(), "saving: x: refused (open x: Permission denied)");
}

}  // namespace
}  // namespace korval
