/*
 * Pins the exact wording of the text helpers for sizes, rates, durations, counts and quoted
 * strings, mostly through tables of input and expected text. The size table in sizes.json is
 * shared with the page, so a change in rounding has to be made on both sides.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/fixtures.h"

using namespace korval;
using namespace std::chrono;

TEST(HumanBytes, UnitsAndBoundaries) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536 * 1024, "1.5 MB"},
      {int64_t(1) << 40, "1.0 TB"},
      {int64_t(1024) << 40, "1024.0 TB"},  // never beyond T
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

// The page's sizes follow the same table (tests/e2e/status.test.mjs), rounding included: a
// size in a row, a confirmation and the log reads the same.
TEST(HumanBytes, SharedWithThePage) {
  auto table = parseJSON(testkit::fixtureText("sizes.json"));
  ASSERT_TRUE(table) << table.error().text();
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE((*table)["cases"].empty());
  for (const auto& c : (*table)["cases"]) EXPECT_EQ(humanBytes(c[0].get<int64_t>()), c[1].get<std::string>()) << c[0];
}

TEST(HumanRate, UnitsAndBoundaries) {
  // No rate, or a negative one, gives no text at all. Unlike humanBytes, plain bytes also show a
  // decimal here.
  EXPECT_EQ(humanRate(0), "");
  EXPECT_EQ(humanRate(-5), "");
  EXPECT_EQ(humanRate(512), "512.0 B/s");
  EXPECT_EQ(humanRate(1024), "1.0 KB/s");
  EXPECT_EQ(humanRate(1.5 * 1024 * 1024), "1.5 MB/s");
  EXPECT_EQ(humanRate(2048.0 * 1024 * 1024 * 1024), "2048.0 GB/s");  // never beyond GB/s
}

TEST(HumanDuration, GoStyle) {
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {milliseconds(300), "300ms"},
      {milliseconds(349), "300ms"},
      {milliseconds(960), "1s"},
      {seconds(45), "45s"},
      {milliseconds(45'600), "46s"},
      {seconds(60), "1m0s"},
      {seconds(125), "2m5s"},
      {hours(1), "1h0m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanDuration(c.d), c.want) << c.d.count();
}

TEST(CountOf, SingularOnlyForOne) {
  EXPECT_EQ(countOf(0, "file"), "0 files");
  EXPECT_EQ(countOf(1, "file"), "1 file");
  EXPECT_EQ(countOf(2, "file"), "2 files");
}

TEST(Quote, EscapesLikeGo) {
  EXPECT_EQ(quote("plain"), "\"plain\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("line\nnext\t"), "\"line\\nnext\\t\"");
  EXPECT_EQ(quote(std::string("\x01", 1)), "\"\\x01\"");
  EXPECT_EQ(quote("uth\xc3\xa9r"), "\"uth\xc3\xa9r\"");  // valid UTF-8 stays
  EXPECT_EQ(quote("\xff"), "\"\\xff\"");                 // invalid bytes are escaped
}

TEST(Text, TrimCaseAndSplit) {
  EXPECT_EQ(trimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(trimSpace("   "), "");
  // Only ASCII letters change; the two bytes of the accented letter pass through, which keeps the
  // UTF-8 intact.
  EXPECT_EQ(toUpperAscii("uth\xc3\xa9r"), "UTH\xc3\xa9R");
  EXPECT_TRUE(equalFold("LocalHost", "localhost"));
  // Two separators in a row yield an empty piece instead of being merged.
  EXPECT_EQ(split("a//b", '/'), (std::vector<std::string>{"a", "", "b"}));
}
