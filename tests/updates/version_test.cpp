/*
 * Pins how version texts are read and ordered: blanks around the text and one leading "v" are
 * tolerated, and a single malformed part refuses the whole text.
 */
#include "updates/version.h"

#include <gtest/gtest.h>

namespace korval {

TEST(Version, ParsesUpToFourDecimalNumbers) {
  using V = std::vector<int64_t>;
  EXPECT_EQ(parseVersion(" v1.040 "), (V{1, 40}));
  EXPECT_EQ(parseVersion("V2"), (V{2}));
  EXPECT_EQ(parseVersion("1.2.3.4"), (V{1, 2, 3, 4}));
  // The largest value that fits; one more is among the refused texts below, so overflow fails
  // instead of wrapping.
  EXPECT_EQ(parseVersion("9223372036854775807"), (V{INT64_MAX}));
  for (const char* bad : {"", "v", "1.39.1-beta", "1..2", "1.2.3.4.5", ".1", "1.", "1.+2", "1. 2",
                          "9223372036854775808", "vv1", "dev"})
    EXPECT_FALSE(parseVersion(bad)) << bad;
}

TEST(Version, ComparesPositionByPositionWithMissingPartsAsZero) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Parts compare as numbers: 1.9 is below 1.10 because 9 < 10, where comparing text would reverse
  // them.
  for (const Case& c : std::initializer_list<Case>{{"1.39", "1.39.0", 0},
                                                   {"v1.40.0", "1.39.1", 1},
                                                   {"1.9", "1.10", -1},
                                                   {"2", "1.99.99.99", 1},
                                                   {"1.39.1", "1.39.1.1", -1}})
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  EXPECT_FALSE(compareVersions("1.40", "dev"));
  EXPECT_FALSE(compareVersions("", "1"));
}

}  // namespace korval
