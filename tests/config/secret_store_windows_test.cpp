// DPAPI on the real system: what protectSecret seals opens again for the same user, carries
// DPAPI's header, and an altered blob does not open.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "config/secret_store.h"

namespace korval {
namespace {

TEST(SecretStoreWindows, SealsAndOpensForTheCurrentUser) {
  auto sealed = protectSecret("hunter2 ü");
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(sealed->find("hunter2"), std::string::npos);
  EXPECT_TRUE(looksProtected(*sealed));
  EXPECT_FALSE(looksProtected("hunter2"));
  EXPECT_FALSE(looksProtected(base64Encode("hunter2 is not a blob at all")));

  auto opened = unprotectSecret(*sealed);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, "hunter2 ü");

  std::string blob = *base64Decode(*sealed);
  blob.back() = char(blob.back() ^ 0x5a);
  EXPECT_FALSE(unprotectSecret(base64Encode(blob)));
}

}  // namespace
}  // namespace korval
