/*
 * Follows the launcher's news from a published JSON document to the feed a page shows.
 * parseNewsDocument turns the text into a news list and changelog rows, flattenChangelog turns the
 * rows into items, and tidy trims, orders and caps either list and puts its dates through the
 * readable form. The later tests put NewsCache in front of a local web server, where a refresh
 * replaces the feed only if the fetch and the parse both succeed. The last one drives the refresh
 * loop with a fake clock, so no real time has to pass.
 */
#include "updates/news.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/log_marker.h"
#include "updates/news_cache.h"
#include "updates/updates_support.h"

namespace korval {

using testkit::fixtureText;

namespace {
// Inputs carry the date as published, while expected items carry it as tidy shows it.
NewsItem item(std::string title, std::string date = "", bool pinned = false, std::string text = "") {
  return NewsItem{.pinned = pinned, .date = std::move(date), .title = std::move(title), .text = std::move(text)};
}
}  // namespace

TEST(PrettyDate, ReadableFormsAndEverythingElseAsPublished) {
  struct Case {
    const char* published;
    const char* shown;
  };
  // A value that is no valid date comes back trimmed but otherwise untouched. 2024-02-29 is a leap
  // day and gets converted, whereas 2025-02-29 does not exist and stays as it is. Near misses stay
  // too: hour 24, a space instead of the T, a fraction without digits, an offset without its
  // colon, or a zone without a time.
  for (const Case& c : std::initializer_list<Case>{
           {"2025-03-07", "7 MARCH 2025"},
           {" 2025-03-07\n", "7 MARCH 2025"},
           // The day in the timestamp's own zone, not in UTC (which would be the 8th).
           {"2025-03-07T23:30:00-05:00", "7 MARCH 2025"},
           {"2025-12-31T00:00:00.125+14:00", "31 DECEMBER 2025"},
           {"2025-01-02T10:00:00Z", "2 JANUARY 2025"},
           {"2025-01-02T10:00:00", "2 JANUARY 2025"},
           {"2024-02-29", "29 FEBRUARY 2024"},
           {"next week", "next week"},
           {"  1.2.0  ", "1.2.0"},
           {"2025-02-29", "2025-02-29"},
           {"2025-13-01", "2025-13-01"},
           {"2025-3-7", "2025-3-7"},
           {"2025-03-07T24:00:00Z", "2025-03-07T24:00:00Z"},
           {"2025-03-07 10:00:00", "2025-03-07 10:00:00"},
           {"2025-03-07T10:00:00.Z", "2025-03-07T10:00:00.Z"},
           {"2025-03-07T10:00:00+0500", "2025-03-07T10:00:00+0500"},
           {"2025-03-07Z", "2025-03-07Z"},
           {"", ""},
       })
    EXPECT_EQ(prettyDate(c.published), c.shown) << c.published;
}

TEST(Tidy, PinnedFirstThenTheFirstUnpinnedUpToTwenty) {
  NewsList items;
  for (int i = 0; i < 25; ++i) items.push_back(item("item " + std::to_string(i), "", i == 4 || i == 11 || i == 19));
  NewsList kept = tidy(items);
  // The three pinned items take the first slots in their original order, which leaves 17. Items 0
  // to 18 are 19 items, less the pinned 4 and 11 makes 17, so item 18 is the last one kept and 20
  // to 24 fall away.
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept[0].title, "item 4");
  EXPECT_EQ(kept[1].title, "item 11");
  EXPECT_EQ(kept[2].title, "item 19");
  EXPECT_EQ(kept[3].title, "item 0");
  // 17 unpinned items: 0..17 without the pinned 4 and 11.
  EXPECT_EQ(kept[19].title, "item 18");
}

TEST(Tidy, TrimsAndDropsItemsWithNothingToRead) {
  // Being pinned and dated does not save the first item, because its title and text are both blank
  // after trimming. Text alone is enough to keep an item.
  NewsList kept = tidy({item("  ", "2025-03-07", true, " \t"), item(" Title ", "2025-03-07", false, " body\n"),
                        item("", "", false, "only text")});
  EXPECT_EQ(kept, (NewsList{item("Title", "7 MARCH 2025", false, "body"), item("", "", false, "only text")}));
}

TEST(NewsDocument, PublishedDocumentBecomesTheTwoCleanLists) {
  auto doc = parseNewsDocument(fixtureText("news/published.json"));
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(tidy(doc->news),
            (NewsList{item("Season two", "1 MARCH 2025", true), item("Realm maintenance", "7 MARCH 2025", false, "Downtime from 06:00."),
                      item("", "next week", false, "Arena ladder resets.")}));
  // Entries take the row's version as their date (not a date form, so shown as it is); a row
  // without entries is an item itself.
  EXPECT_EQ(tidy(flattenChangelog(doc->changelog)),
            (NewsList{item("A", "1.2.0"), item("B", "2 JANUARY 2025"), item("Winter fixes", "24 DECEMBER 2024")}));
}

TEST(NewsDocument, UnreadableDocumentsSayWhy) {
  struct Case {
    const char* fixture;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"news/title-as-number.json", "news item 2: \"title\" is a number, not text"},
           {"news/entries-not-a-list.json", "changelog row 1: \"entries\" is not a list"},
           {"news/not-an-object.json", "the document is an array, not an object"},
       }) {
    auto doc = parseNewsDocument(fixtureText(c.fixture));
    ASSERT_FALSE(doc) << c.fixture;
    EXPECT_EQ(doc.error().text(), c.error) << c.fixture;
  }
  // Only the failure is checked here, not its wording.
  EXPECT_FALSE(parseNewsDocument(fixtureText("news/truncated.json")));
  // Absent and null lists are empty, not errors.
  auto empty = parseNewsDocument(R"({"news": null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->news.empty() && empty->changelog.empty());
}

TEST(NewsURL, BesideTheClientManifest) {
  // Query, fragment and surrounding blanks go, and the last path segment is swapped for news.json.
  // The port stays.
  EXPECT_EQ(newsURL(" https://realm.example/downloads/manifest.json?v=2#top "),
            "https://realm.example/downloads/news.json");
  EXPECT_EQ(newsURL("http://127.0.0.1:8080/m.json"), "http://127.0.0.1:8080/news.json");
  // A path without a scheme and host gives no address to fetch from.
  EXPECT_EQ(newsURL("/downloads/manifest.json"), "");
  EXPECT_EQ(newsURL("not a url"), "");
  EXPECT_EQ(newsURL(""), "");
}

TEST(FeedJSON, NullListsUntilTheFirstFetchAndEmptyMembersLeftOut) {
  NewsCache cache;
  // Null means not fetched yet, while an empty list means fetched with nothing in it. The page can
  // tell the two apart, so set must turn even an empty changelog into [].
  EXPECT_EQ(dumpJSON(feedJSON(cache.get()), -1), R"({"news":null,"changelog":null})");
  EXPECT_TRUE(cache.get().empty());
  cache.set({item("Hi", "", true)}, {});
  EXPECT_EQ(dumpJSON(feedJSON(cache.get()), -1), R"({"news":[{"pinned":true,"title":"Hi"}],"changelog":[]})");
  EXPECT_FALSE(cache.get().empty());
}

TEST(NewsCache, KeepsTheLastGoodFeedAndSaysWhyOnce) {
  testkit::WebServer web;
  const std::string url = web.url("/downloads/news.json");
  auto& client = http::Client::status();
  NewsCache cache;

  web.put("/downloads/news.json", {.body = fixtureText("news/published.json")});
  ASSERT_TRUE(cache.refresh(client, url));
  const Feed good = cache.get();
  ASSERT_TRUE(good.news);
  EXPECT_EQ(good.news->size(), 3u);
  // Makes caches on the way check with the server before they answer, so a new document is not
  // hidden behind an old copy.
  EXPECT_EQ(web.requests().back().headers["Cache-Control"], "no-cache");

  struct Case {
    testkit::Reply reply;
    const char* logged;  // nullptr: the same failure again, not logged again
  };
  testkit::LogMarker log;
  // Order matters: the third case repeats the second failure and must stay silent, and the fourth
  // is a different failure, so it is logged again. Its body would be valid JSON, but at 300012
  // bytes it is over the 262144 limit.
  for (const Case& c : std::initializer_list<Case>{
           {{.status = 404, .body = "gone"}, "news not updated: the news document answered HTTP 404 — keeping the last good copy"},
           {{.body = fixtureText("news/truncated.json")}, "news not updated: the news document is unreadable: "},
           {{.body = fixtureText("news/truncated.json")}, nullptr},
           {{.body = "{\"news\": [" + std::string(300000, ' ') + "]}"},
            "news not updated: cannot fetch the news: response body is larger than 262144 bytes"},
       }) {
    // The marker gathers lines across all cases, so each pass compares against its own starting
    // count.
    size_t before = log.since().size();
    web.put("/downloads/news.json", c.reply);
    EXPECT_FALSE(cache.refresh(client, url));
    // The lists are held by pointer, so this checks that the very same list is still in place, not
    // merely an equal one.
    EXPECT_EQ(cache.get().news, good.news) << "the page keeps showing the good feed";
    auto lines = log.since();
    if (!c.logged) {
      EXPECT_EQ(lines.size(), before);
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_TRUE(lines.back().starts_with(c.logged)) << lines.back();
  }
}

TEST(NewsCache, RefreshesAtOnceThenEveryTenMinutesFromTheCurrentAddress) {
  testkit::WebServer web;
  web.put("/news.json", {.body = R"({"news": [{"title": "Hello"}]})"});
  testkit::FakeClock clock;
  NewsCache cache(clock);
  std::stop_source stop;
  std::string address;  // none at first: nothing is fetched until the realm's address is set
  // Both events are scheduled beforehand because runRefreshes holds this thread until stop is
  // requested. The first pass finds no address, the second comes one pause later and fetches, and
  // the stop at two pauses ends the loop before a third.
  clock.at(kNewsRefreshPause, [&] { address = web.url("/news.json"); });
  clock.at(2 * kNewsRefreshPause, [&] { stop.request_stop(); });

  cache.runRefreshes(stop.get_token(), http::Client::status(), [&] { return address; });

  EXPECT_NE(cache.get().news, nullptr);
  // A single request across two passes shows that the pass without an address sent nothing and
  // that the address is read anew each time.
  EXPECT_EQ(web.requestLines(), std::vector<std::string>{"GET /news.json"});
  ASSERT_EQ(clock.waits().size(), 2u);
  for (const auto& w : clock.waits()) EXPECT_EQ(w.limit, kNewsRefreshPause);
}

}  // namespace korval
