// The realm's news document, published as "news.json" beside the client manifest:
//
//   {
//     "news": [                                 items shown in the news panel
//       {"pinned": true,                        optional: shown before unpinned items
//        "date": "2025-03-07",                  optional: made readable (7 MARCH 2025)
//        "title": "Realm maintenance",          an item needs a title or a text
//        "text": "…"}
//     ],
//     "changelog": [                            rows, either with entries or items themselves
//       {"version": "1.2.0",                    date of entries that have none
//        "entries": [{"title": "…", "date": "…"}, …]},
//       {"date": "…", "title": "…", "text": "…"}
//     ]
//   }
//
// Members absent or null are empty; a member of another type makes the document unreadable;
// unknown members are ignored. The page receives the cleaned lists (pinned first, at most 20
// items each).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"

namespace korval {

inline constexpr size_t kNewsDocumentLimit = 262144;
inline constexpr size_t kNewsListLimit = 20;

struct NewsItem {
  bool pinned = false;
  std::string date;
  std::string title;
  std::string text;

  bool operator==(const NewsItem&) const = default;
};
using NewsList = std::vector<NewsItem>;

// One changelog row as published.
struct ChangelogRow {
  NewsItem item;
  std::string version;
  NewsList entries;
};

struct NewsDocument {
  NewsList news;
  std::vector<ChangelogRow> changelog;
};

// What the page receives. Both lists are null until the first good fetch; a published list is
// never changed afterwards, so holders of a copy read it without a lock.
struct Feed {
  std::shared_ptr<const NewsList> news;
  std::shared_ptr<const NewsList> changelog;

  bool empty() const { return (!news || news->empty()) && (!changelog || changelog->empty()); }
};

// {"pinned", "date", "title", "text"}, each left out when empty or false.
ordered_json newsItemJSON(const NewsItem& item);
// {"news": [...] or null, "changelog": [...] or null}
ordered_json feedJSON(const Feed& feed);

Result<NewsDocument> parseNewsDocument(std::string_view body);

// One list of items from the changelog rows, in order: a row's entries (those without a date
// dated with the row's version), or the row itself when it has no entries.
NewsList flattenChangelog(const std::vector<ChangelogRow>& rows);

// Dates made readable, titles and texts trimmed, items with neither dropped, pinned items
// first (order kept otherwise), at most kNewsListLimit items.
NewsList tidy(NewsList items);

// "7 MARCH 2025" for 2025-03-07, 2025-03-07T23:30:00-05:00 (the day in its own zone) or
// 2025-03-07T10:00:00; any other text as published, trimmed.
std::string prettyDate(std::string_view text);

// "news.json" beside the client manifest (fragment and query dropped); "" when the manifest
// address does not parse or has no host, which leaves the news feed off.
std::string newsURL(std::string_view manifestURL);

struct FeedLists {
  NewsList news;
  NewsList changelog;
};

// Fetches, reads and cleans the news document; the error says why nothing came.
Result<FeedLists> fetchFeed(const http::Client& client, const std::string& url,
                            const http::Interrupt& interrupt = {});

}  // namespace korval
