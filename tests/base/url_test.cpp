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
