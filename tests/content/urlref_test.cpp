#include "content/urlref.h"

#include <gtest/gtest.h>

namespace korval {
namespace {

TEST(ParseUrlReference, SplitsAbsoluteAndRelativeReferences) {
  struct Case {
    std::string text, scheme;
    bool authority, userinfo;
    std::string host, path, query, fragment;
  };
  const std::vector<Case> cases = {
      {"https://cdn.example:8443/r/d3d9.dll?x=1#f", "https", true, false, "cdn.example:8443",
       "/r/d3d9.dll", "x=1", "f"},
      {"HTTP://u:p@h/x", "http", true, true, "h", "/x", "", ""},
      {"builds/on12.dll", "", false, false, "", "builds/on12.dll", "", ""},
      {"../x.json?rev=3", "", false, false, "", "../x.json", "rev=3", ""},
      {"//evil.example/x", "", true, false, "evil.example", "/x", "", ""},
      {"//", "", true, false, "", "", "", ""},
      {"./a:b", "", false, false, "", "./a:b", "", ""},
      {"file:///etc/passwd", "file", true, false, "", "/etc/passwd", "", ""},
      {"mailto:x@y", "mailto", false, false, "", "x@y", "", ""},
      {"//[::1]:80/x", "", true, false, "[::1]:80", "/x", "", ""},
      {"a%20b", "", false, false, "", "a%20b", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseUrlReference(c.text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->scheme, c.scheme);
    EXPECT_EQ(r->hasAuthority, c.authority);
    EXPECT_EQ(r->hasUserinfo, c.userinfo);
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->path, c.path);
    EXPECT_EQ(r->query, c.query);
    EXPECT_EQ(r->fragment, c.fragment);
  }
}

TEST(ParseUrlReference, RefusesWhatNoURLCanHold) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x\ny", "invalid control character in URL"},
      {std::string("x\0y", 3), "invalid control character in URL"},
      {"a\x7f", "invalid control character in URL"},
      {"%zz", R"(invalid URL escape "%zz")"},
      {"a%2", R"(invalid URL escape "%2")"},
      {"x#%", R"(invalid URL escape "%")"},
      {":x", "missing protocol scheme"},
      {"1a:b", "first path segment in URL cannot contain colon"},
      {"[::1]/x", "first path segment in URL cannot contain colon"},
      {"//h:port/x", R"(invalid port ":port" after host)"},
  };
  for (const auto& [text, want] : cases) {
    auto r = parseUrlReference(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), want);
  }
}

}  // namespace
}  // namespace korval
