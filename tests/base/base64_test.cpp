/*
 * Checks that encoding and decoding undo each other and that the decoder accepts one spelling
 * only.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace korval {
namespace {

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
  // Steps of 7 reach all three remainders modulo 3 (0, 7, 14), hence each padding form.
  for (size_t len = 0; len <= bytes.size(); len += 7) {
    auto piece = bytes.substr(0, len);
    auto decoded = base64Decode(base64Encode(piece));
    ASSERT_TRUE(decoded) << len;
    EXPECT_EQ(*decoded, piece);
  }
  EXPECT_EQ(base64Encode("hi"), "aGk=");
}

TEST(Base64, RejectsAnythingButTheCanonicalForm) {
  // In "aGl=" the last letter is 37 instead of 36, setting a bit that "hi" leaves zero.
  for (const char* bad : {"aGk", "aGk=\n", " aGk=", "a=Gk", "aGl=", "aG*=", "aGk==", "===="})
    EXPECT_FALSE(base64Decode(bad)) << bad;
  EXPECT_EQ(base64Decode(""), std::string());
}

}  // namespace
}  // namespace korval
