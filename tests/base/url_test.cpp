/*
 * Checks the address helpers: splitting an address into parts, resolving a reference against a
 * base, splitting and joining host and port, and escaping for a request. The tables fix the edge
 * cases, above all IPv6 brackets, text that is already escaped and where path and query begin.
 */
#include "base/url.h"

#include <gtest/gtest.h>

using namespace korval;

TEST(Url, ParsesParts) {
  auto u = parseUrl("https://user:pw@Example.org:8443/a/b.json?x=1#frag");
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "Example.org");  // as written; callers compare ignoring case
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b.json");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "frag");
  // The brackets belong to the written form only: host comes without them and hostPort puts them
  // back.
  auto v6 = parseUrl("http://[::1]:7788/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->hostPort(), "[::1]:7788");
  EXPECT_FALSE(parseUrl("not a url"));
}

TEST(Url, ResolvesReferencesLikeABrowser) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"https://h/downloads/manifest.json", "news.json", "https://h/downloads/news.json"},
      {"https://h/downloads/manifest.json", "../addons/x.toc", "https://h/addons/x.toc"},
      {"https://h/downloads/", "/files/a", "https://h/files/a"},
      {"https://h/downloads/manifest.json", "https://cdn/x", "https://cdn/x"},
      {"https://h/d/m.json?q=1", "files/Wow.exe", "https://h/d/files/Wow.exe"},
  };
  for (const auto& c : cases) {
    auto got = resolveReference(c.base, c.ref);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want) << c.base << " + " << c.ref;
  }
}

TEST(Url, SplitHostPort) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"127.0.0.1:7788", true, "127.0.0.1", "7788"},
      {"[::1]:7788", true, "::1", "7788"},
      {"localhost:", true, "localhost", ""},
      {"localhost", false, "", ""},
      {"::1:80", false, "", ""},
      {"[::1]", false, "", ""},
      {"[::1", false, "", ""},
  };
  for (const auto& c : cases) {
    auto got = splitHostPort(c.in);
    EXPECT_EQ(bool(got), c.ok) << c.in;
    if (got && c.ok) {
      EXPECT_EQ(got->host, c.host);
      EXPECT_EQ(got->port, c.port);
    }
  }
  EXPECT_EQ(joinHostPort("::1", "80"), "[::1]:80");
}

TEST(Url, EncodePathForRequest) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"Interface/AddOns/RaidTimers/Sounds/pull timer.ogg",
       "Interface/AddOns/RaidTimers/Sounds/pull%20timer.ogg"},
      {"a\"b<c>d{e}f|g\\h^i`j", "a%22b%3Cc%3Ed%7Be%7Df%7Cg%5Ch%5Ei%60j"},
      {"#1?.txt", "%231%3F.txt"},
      {"Grüße.txt", "Gr%C3%BC%C3%9Fe.txt"},
      {std::string("tab\there\x01\x7f", 10), "tab%09here%01%7F"},
      // An existing escape stays; a '%' that starts none is encoded itself.
      {"already%20encoded%2f", "already%20encoded%2f"},
      {"100% done%", "100%25%20done%25"},
      {"50%4", "50%254"},
      {"%zz", "%25zz"},
      // What a path may carry as it is.
      {"/Data/enUS/a-b_c.d~e!$&'()*+,;=:@[]", "/Data/enUS/a-b_c.d~e!$&'()*+,;=:@[]"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodePathForRequest(c.in), c.want) << c.in;
    // Encoding must be stable, so that an address which passes through it twice still names the
    // same file.
    EXPECT_EQ(encodePathForRequest(c.want), c.want) << "encoding twice changes " << c.want;
    // Decoding restores only inputs without '%': "already%20encoded%2f" is left as it is and would
    // decode to other text.
    if (c.in.find('%') == std::string::npos) {
      EXPECT_EQ(percentDecode(c.want), c.in);
    }
  }
}

TEST(Url, EncodeUrlForRequestKeepsAuthorityAndQuery) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://cdn.example/sounds/pull timer.ogg", "https://cdn.example/sounds/pull%20timer.ogg"},
      {"https://h:8443/d/manifest.json?channel=dev&x=a b", "https://h:8443/d/manifest.json?channel=dev&x=a%20b"},
      {"https://h/d/m.json?a=1?b", "https://h/d/m.json?a=1%3Fb"},  // the first '?' alone starts the query
      {"https://h/d/a#b.ogg", "https://h/d/a%23b.ogg"},
      {"https://h?x=1", "https://h?x=1"},
      {"https://h", "https://h"},
      {"http://[::1]:7788/a b", "http://[::1]:7788/a%20b"},
      {"https://h/already%20encoded?q=%41", "https://h/already%20encoded?q=%41"},
      {"files/a b?x", "files/a%20b?x"},  // no scheme: all path and query
  };
  for (const auto& c : cases) EXPECT_EQ(encodeUrlForRequest(c.in), c.want) << c.in;
}
