/*
 * Feeds hand-written text to the stages that turn a push stream into announcements, without a
 * network. The splitter joins chunks into lines, the payload functions take the JSON object out of
 * a data line, and isManifestEvent decides whether that object announces something to fetch. The
 * splitter keeps the unfinished line between calls to feed, so finish has to follow the last chunk
 * to release a line that has no newline.
 */
#include "updates/push_events.h"

#include <gtest/gtest.h>

namespace korval {

TEST(PushEvents, PublicationsDirectOrWrappedInAMessage) {
  struct Case {
    const char* payload;
    bool publication;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"event":"manifest"})", true},
           {R"({"event":"launcher","topic":"launcher-dev"})", true},
           {R"({"event":"message","message":"{\"event\":\"launcher\"}"})", true},
           {R"({"event":"message","message":"{\"event\":\"manifest\",\"id\":7}"})", true},
           {R"({"event":"keepalive"})", false},
           {R"({"event":"open"})", false},
           {R"({"event":"message","message":"new launcher build"})", false},
           {R"({"event":"message","message":""})", false},
           {R"({"event":"message","message":"{\"event\":\"keepalive\"}"})", false},
           {R"({"event":"message","message":"[\"launcher\"]"})", false},
           {R"({"event":"message"})", false},
           {R"({"event":"Manifest"})", false},
           {R"({"event":["manifest"]})", false},
           {R"(["manifest"])", false},
           {"manifest", false},
           {"", false},
       })
    EXPECT_EQ(isManifestEvent(c.payload), c.publication) << c.payload;
}

TEST(PushEvents, DataLinesWithObjectsWhoseEventIsText) {
  EXPECT_EQ(dataLinePayload("data:  {\"event\":\"open\"} "), "{\"event\":\"open\"}");
  EXPECT_FALSE(dataLinePayload("event: message"));
  EXPECT_FALSE(dataLinePayload(" data: {}"));
  EXPECT_EQ(readPushPayload("{}")->event, "");  // no event: counts as empty
  EXPECT_EQ(readPushPayload(R"({"event":null})")->event, "");
  EXPECT_FALSE(readPushPayload(R"({"event":5})"));
  EXPECT_FALSE(readPushPayload("null"));
  EXPECT_FALSE(readPushPayload("{"));
}

TEST(LineSplitter, LinesAcrossChunksWithOrWithoutCarriageReturn) {
  std::vector<std::string> lines;
  auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  LineSplitter splitter(8);
  // The first chunk ends between "\r" and "\n", so "data: a" comes out only with the second. "da"
  // then waits for "ta: b", and "last" waits for finish.
  for (std::string_view chunk : {"data: a\r", "\n\nda", "ta: b\nlast"})
    ASSERT_TRUE(splitter.feed(chunk, collect));
  splitter.finish(collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"data: a", "", "data: b", "last"}));
}

TEST(LineSplitter, ALineBeyondTheLimitEndsTheStream) {
  auto ignore = [](std::string_view) {};
  LineSplitter exact(8);
  // The carriage return does not count towards the limit: nine bytes precede the first newline,
  // yet the line has eight.
  EXPECT_TRUE(exact.feed("12345678\r\n12345678\n", ignore));
  LineSplitter split(8);
  ASSERT_TRUE(split.feed("12345", ignore));
  // Five bytes are already held, so these four make nine: the limit applies to the joined line,
  // not to a chunk.
  auto tooLong = split.feed("6789\n", ignore);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().text(), "push stream line is longer than 8 bytes");
  LineSplitter endless(8);
  EXPECT_FALSE(endless.feed("1234567890", ignore)) << "refused before its end arrives";
}

}  // namespace korval
