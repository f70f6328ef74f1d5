// The page and its embedded assets: substitutions, caching headers, conditional and range
// requests.
#include <gtest/gtest.h>

#include "server/embedded.h"
#include "server/page.h"
#include "build_settings.h"
#include "server/server_support.h"

namespace korval::testkit {
namespace {

// Compares what the server sends for its page and assets with the embedded data itself. The lookup
// here gives an empty view for an unknown path, so a missing file shows up as emptiness. The
// StaticTest cases each get a server of their own and use the bytes of app.js as the reference for
// bodies, lengths and ranges, while RenderIndex exercises the template function without a server.
std::string_view embedded(std::string_view path) {
  for (const auto& f : embeddedUiFiles())
    if (f.path == path) return f.data;
  return {};
}

class StaticTest : public ::testing::Test {
 protected:
  RunningServer srv;
  std::string_view appJs = embedded("app.js");
};

TEST_F(StaticTest, PageCarriesTokenAndVersionAndIsNeverCached) {
  // The page has to load with an empty token, because the page is what carries the token to the
  // browser.
  auto r = srv.get("/", {{"X-Korval-Token", ""}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_NE(r.body.find("name=\"korval-token\" content=\"" + srv.server->apiToken() + "\""),
            std::string::npos);
  EXPECT_NE(r.body.find(build::kVersion), std::string::npos);
  // A leftover pair of braces would mean a placeholder went out unfilled.
  EXPECT_EQ(r.body.find("{{"), std::string::npos);
  EXPECT_NE(r.header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);

  EXPECT_EQ(srv.request("HEAD", "/").status, 200);
  auto post = srv.post("/", "{}");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("Allow"), "GET");
  EXPECT_EQ(post.body, "GET only\n");
}

TEST(RenderIndex, EscapesAndInsistsOnExactlyTheTwoPlaceholders) {
  // The token sits inside a quoted attribute, so quotes are escaped as well as markup: a"<b>&' has
  // to come out as a&#34;&lt;b&gt;&amp;&#39; and cannot end the attribute early.
  auto page = renderIndex("<meta content=\"{{.Token}}\"><b>{{.Version}}</b>", "a\"<b>&'", "1<2");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, "<meta content=\"a&#34;&lt;b&gt;&amp;&#39;\"><b>1&lt;2</b>");
  // An unknown placeholder, a missing one and a repeated one each make rendering fail.
  EXPECT_FALSE(renderIndex("{{.Token}} {{.Version}} {{.Other}}", "t", "v"));
  EXPECT_FALSE(renderIndex("{{.Token}}", "t", "v"));
  EXPECT_FALSE(renderIndex("{{.Token}}{{.Token}}{{.Version}}", "t", "v"));
}

TEST_F(StaticTest, AssetsHaveTypeLengthAndValidators) {
  ASSERT_FALSE(appJs.empty());
  auto r = srv.get("/static/app.js", {{"X-Korval-Token", ""}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(appJs.size()));
  EXPECT_EQ(r.body, appJs);
  EXPECT_FALSE(r.header("ETag").empty());
  EXPECT_FALSE(r.header("Last-Modified").empty());
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");

  EXPECT_EQ(srv.get("/static/style.css").header("Content-Type"), "text/css; charset=utf-8");
  // HEAD announces the length a GET would have, but sends no body.
  auto head = srv.request("HEAD", "/static/app.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(appJs.size()));
  EXPECT_EQ(head.body, "");
}

TEST_F(StaticTest, ConditionalRequestsAnswerNotModified) {
  auto first = srv.get("/static/app.js");
  std::string etag = first.header("ETag"), modified = first.header("Last-Modified");
  struct Case {
    std::vector<Header> headers;
    int status;
  };
  // If-None-Match compares weakly, so W/ before the same tag still matches, and one match in a
  // list is enough. A date older than the file's gets the full reply, and one that cannot be
  // parsed is ignored.
  const std::vector<Case> cases = {
      {{{"If-None-Match", etag}}, 304},
      {{{"If-None-Match", "W/" + etag}}, 304},
      {{{"If-None-Match", "\"other\", " + etag}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"other\""}}, 200},
      {{{"If-Modified-Since", modified}}, 304},
      {{{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 200},
      {{{"If-Modified-Since", "not a date"}}, 200},
      // If-None-Match decides when both are present.
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
  };
  for (const auto& c : cases) {
    auto r = srv.get("/static/app.js", c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers[0].name << ": " << c.headers[0].value;
    if (c.status == 304) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("ETag"), etag);
    }
  }
}

TEST_F(StaticTest, ByteRanges) {
  std::string size = std::to_string(appJs.size());
  struct Case {
    std::vector<Header> headers;
    int status;
    std::string contentRange;
    std::string body;
  };
  std::string etag = srv.get("/static/app.js").header("ETag");
  // Both ends of a range are inclusive, so 0-9 is ten bytes. For a file of 100 bytes, -5 would
  // give "bytes 95-99/100". An end past the file is cut to the last byte, while a start past it
  // gets 416 with only the size. A stale If-Range tag voids the range, so that old and new bytes
  // are never joined.
  const std::vector<Case> cases = {
      {{{"Range", "bytes=0-9"}}, 206, "bytes 0-9/" + size, std::string(appJs.substr(0, 10))},
      {{{"Range", "bytes=-5"}}, 206, "bytes " + std::to_string(appJs.size() - 5) + "-" +
                                        std::to_string(appJs.size() - 1) + "/" + size,
       std::string(appJs.substr(appJs.size() - 5))},
      {{{"Range", "bytes=10-"}}, 206, "bytes 10-" + std::to_string(appJs.size() - 1) + "/" + size,
       std::string(appJs.substr(10))},
      {{{"Range", "bytes=5-999999999"}}, 206, "bytes 5-" + std::to_string(appJs.size() - 1) + "/" + size,
       std::string(appJs.substr(5))},
      {{{"Range", "bytes=999999999-"}}, 416, "bytes */" + size, ""},
      {{{"Range", "bytes=0-1,4-5"}}, 200, "", std::string(appJs)},  // several: the whole file
      {{{"Range", "bytes=0-9"}, {"If-Range", etag}}, 206, "bytes 0-9/" + size,
       std::string(appJs.substr(0, 10))},
      {{{"Range", "bytes=0-9"}, {"If-Range", "\"stale\""}}, 200, "", std::string(appJs)},
  };
  for (const auto& c : cases) {
    auto r = srv.get("/static/app.js", c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers[0].value;
    // For the 200 rows this expects an empty value: a whole file must not be labelled as a part.
    EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.headers[0].value;
    // The body of a 416 reply is left unchecked; the empty string in that row is only a filler.
    if (c.status != 416) {
      EXPECT_EQ(r.body, c.body) << c.headers[0].value;
    }
  }
  // The API never cuts its replies to a Range header.
  auto state = srv.get("/api/state", {{"Range", "bytes=0-3"}});
  // The range asked for four bytes, so a 200 with more than four shows it was ignored.
  EXPECT_EQ(state.status, 200);
  EXPECT_GT(state.body.size(), 4u);
}

TEST_F(StaticTest, UnknownFoldersAndOtherMethodsAreRefused) {
  // Folders give no listing, %2e%2e is an encoded "..", and the last path shares the prefix but
  // lacks the slash after it.
  for (const char* path : {"/static/", "/static/fonts", "/static/fonts/", "/static/nope.js",
                           "/static/../index.html", "/static/%2e%2e/index.html", "/staticapp.js"})
    EXPECT_EQ(srv.get(path).status, 404) << path;
  EXPECT_EQ(srv.post("/static/app.js").status, 405);
}

TEST_F(StaticTest, FontsAndTheirLicencesAreEmbedded) {
  for (const char* path : {"fonts/OFL-ChakraPetch.txt", "fonts/OFL-CinzelDecorative.txt"})
    EXPECT_FALSE(embedded(path).empty()) << path;
  // Counted so that the loop cannot pass by finding no fonts at all.
  int fonts = 0;
  for (const auto& f : embeddedUiFiles())
    if (f.path.starts_with("fonts/") && f.path.ends_with(".woff2")) {
      ++fonts;
      auto r = srv.get("/static/" + std::string(f.path));
      EXPECT_EQ(r.header("Content-Type"), "font/woff2");
    }
  EXPECT_GE(fonts, 3);
}

}  // namespace
}  // namespace korval::testkit
