/*
 * Turns the published JSON into two short lists ready for display, and those lists back into JSON.
 * fetchFeed drives the reading side: it downloads the body, parseNewsDocument checks and decodes
 * it, flattenChangelog reduces the changelog rows to plain items, and tidy cleans and cuts each
 * list. Any type error while decoding gives up the whole document, whereas a date that cannot be
 * read is only shown as it was written. The functions keep no state between calls.
 */
#include "updates/news.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.h"
#include "base/url.h"
#include "updates/json_members.h"

namespace korval {

namespace {

Result<NewsItem> readItem(const json& obj, std::string_view what) {
  if (auto st = requireObject(obj, what); !st) return std::unexpected(st.error());
  NewsItem item;
  // All four reads run, in the order written, before the loop looks at the first result; if
  // several members are wrong, the error of the first in this order is returned.
  for (auto st : {readMember(obj, "pinned", item.pinned), readMember(obj, "date", item.date),
                  readMember(obj, "title", item.title), readMember(obj, "text", item.text)})
    if (!st) return failWrap(std::string(what), st.error());
  return item;
}

// A list member: absent or null is empty; each element read by read(element, "what N").
template <class T, class Read>
Result<std::vector<T>> readList(const json& obj, const char* key, std::string_view elementName,
                                Read read) {
  std::vector<T> out;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) return fail(fmt::format("\"{}\" is not a list", key));
  for (size_t i = 0; i < it->size(); ++i) {
    // Names count from 1, so index 2 of "news" is reported as "news item 3".
    auto element = read((*it)[i], fmt::format("{} {}", elementName, i + 1));
    if (!element) return std::unexpected(element.error());
    out.push_back(std::move(*element));
  }
  return out;
}

Result<ChangelogRow> readRow(const json& obj, std::string_view what) {
  // A row is read as an item first, because a row without entries is itself shown as one. This
  // also checks that obj is an object before "version" and "entries" are looked up.
  auto item = readItem(obj, what);
  if (!item) return std::unexpected(item.error());
  ChangelogRow row{.item = std::move(*item)};
  if (auto st = readMember(obj, "version", row.version); !st)
    return failWrap(std::string(what), st.error());
  auto entries = readList<NewsItem>(obj, "entries", "entry", readItem);
  // The wrap adds the row's name to an error that so far names only the entry, so the reader can
  // tell which row the entry belongs to.
  if (!entries) return failWrap(std::string(what), entries.error());
  row.entries = std::move(*entries);
  return row;
}

// ---- dates --------------------------------------------------------------------------------

struct CivilDate {
  int year = 0, month = 0, day = 0;
};

// Reads the text from left to right; every step fails once one did.
class DateReader {
 public:
  explicit DateReader(std::string_view s) : s_(s) {}

  // Exactly n ASCII digits.
  bool number(size_t n, int& out) {
    // The length test comes before any indexing, so a text that is too short fails without reading
    // past its end. On a non-digit, pos_ stays put but out may already hold the digits before it.
    if (pos_ + n > s_.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos_ += n;
    return true;
  }
  bool literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  // One or more digits.
  bool digits() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }
  // Lets the caller refuse trailing text after an otherwise complete date.
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// By this rule 2024 and 2000 are leap years, 1900 and 2025 are not.
bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be within 1 to 12, as it becomes an index: month 2 reads kDays[1], 28,
  // unless the year is a leap year.
  return month == 2 && leapYear(year) ? 29 : kDays[size_t(month - 1)];
}

bool readCalendarDate(DateReader& r, CivilDate& d) {
  // The order of the tests matters: the month's range is settled before daysIn uses it as an
  // index. 2025-02-29 fails at the last test because daysIn gives 28.
  return r.number(4, d.year) && r.literal('-') && r.number(2, d.month) && r.literal('-') &&
         r.number(2, d.day) && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= daysIn(d.year, d.month);
}

// "T15:04:05" with optional fractional seconds.
bool readClock(DateReader& r) {
  int h = 0, m = 0, s = 0;
  if (!(r.literal('T') && r.number(2, h) && r.literal(':') && r.number(2, m) && r.literal(':') &&
        r.number(2, s) && h < 24 && m < 60 && s < 60))
    return false;
  // A point needs at least one digit after it, so "10:00:00." is refused while "10:00:00.5"
  // passes.
  return !r.literal('.') || r.digits();
}

// "Z" or a signed hours:minutes offset.
bool readZone(DateReader& r) {
  if (r.literal('Z')) return true;
  // A literal that does not match leaves the position alone, so '-' is tried at the same character
  // as '+'. The offset is checked for form only; its value never shifts the day.
  if (!r.literal('+') && !r.literal('-')) return false;
  int h = 0, m = 0;
  return r.number(2, h) && r.literal(':') && r.number(2, m) && h < 24 && m < 60;
}

// The three published forms, tried in order: a timestamp with a zone, one without, a calendar
// date. A timestamp's day is the one written in it, the day in its own zone.
std::optional<CivilDate> parseNewsDate(std::string_view text) {
  for (int form = 0; form < 3; ++form) {
    // Each form starts again with a fresh reader, since a failed attempt may have moved the last
    // one partway through the text.
    DateReader r(text);
    CivilDate d;
    // All three forms begin with the calendar date, so if that fails the others cannot succeed
    // either.
    if (!readCalendarDate(r, d)) return std::nullopt;
    // Form 0 needs clock and zone, form 1 the clock alone, form 2 neither. "2025-03-07T10:00:00"
    // fails form 0 at the missing zone and is accepted by form 1.
    bool ok = form == 2 || (readClock(r) && (form == 1 || readZone(r)));
    if (ok && r.done()) return d;
  }
  return std::nullopt;
}

}  // namespace

ordered_json newsItemJSON(const NewsItem& item) {
  ordered_json out = ordered_json::object();
  if (item.pinned) out["pinned"] = true;
  if (!item.date.empty()) out["date"] = item.date;
  if (!item.title.empty()) out["title"] = item.title;
  if (!item.text.empty()) out["text"] = item.text;
  return out;
}

ordered_json feedJSON(const Feed& feed) {
  auto list = [](const std::shared_ptr<const NewsList>& items) {
    // Null tells the page that nothing has been fetched yet; a fetched list without items becomes
    // [] instead.
    if (!items) return ordered_json(nullptr);
    ordered_json out = ordered_json::array();
    for (const auto& item : *items) out.push_back(newsItemJSON(item));
    return out;
  };
  return ordered_json{{"news", list(feed.news)}, {"changelog", list(feed.changelog)}};
}

Result<NewsDocument> parseNewsDocument(std::string_view body) {
  auto doc = parseJSON(body);
  if (!doc) return std::unexpected(doc.error());
  if (auto st = requireObject(*doc, "the document"); !st) return std::unexpected(st.error());
  auto news = readList<NewsItem>(*doc, "news", "news item", readItem);
  if (!news) return std::unexpected(news.error());
  auto changelog = readList<ChangelogRow>(*doc, "changelog", "changelog row", readRow);
  if (!changelog) return std::unexpected(changelog.error());
  return NewsDocument{std::move(*news), std::move(*changelog)};
}

NewsList flattenChangelog(const std::vector<ChangelogRow>& rows) {
  NewsList out;
  for (const auto& row : rows) {
    // Only a row without entries contributes its own title and text; for the others, just the
    // version is carried over, through the entries.
    if (row.entries.empty()) {
      out.push_back(row.item);
      continue;
    }
    // The entry is taken by value because its date may be filled in while rows stays const. A
    // version such as "1.2.0" put there later passes through prettyDate unchanged, as it is not a
    // date.
    for (NewsItem entry : row.entries) {
      if (entry.date.empty()) entry.date = row.version;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

NewsList tidy(NewsList items) {
  NewsList kept;
  for (auto& item : items) {
    item.date = prettyDate(item.date);
    item.title = trimSpace(item.title);
    item.text = trimSpace(item.text);
    // Tested after trimming, so an item whose title and text are only white space is dropped too.
    if (!item.title.empty() || !item.text.empty()) kept.push_back(std::move(item));
  }
  // Pinned items must move forward before the cut: with 30 items, a pinned one at place 25 would
  // otherwise be lost. The stable form keeps the published order within both groups.
  std::stable_partition(kept.begin(), kept.end(), [](const NewsItem& i) { return i.pinned; });
  if (kept.size() > kNewsListLimit) kept.resize(kNewsListLimit);
  return kept;
}

std::string prettyDate(std::string_view text) {
  static constexpr std::array<const char*, 12> kMonths{
      "JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
      "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
  std::string trimmed = trimSpace(text);
  auto d = parseNewsDate(trimmed);
  if (!d) return trimmed;
  // The day is not padded but the year always has four digits; the month index is in range because
  // parseNewsDate accepts only 1 to 12.
  return fmt::format("{} {} {:04}", d->day, kMonths[size_t(d->month - 1)], d->year);
}

std::string newsURL(std::string_view manifestURL) { return siblingURL(manifestURL, "news.json"); }

Result<FeedLists> fetchFeed(const http::Client& client, const std::string& url,
                            const http::Interrupt& interrupt) {
  if (url.empty()) return fail("no news address");
  http::Request request;
  request.url = url;
  request.headers = {{"Cache-Control", "no-cache"}};
  auto response = client.perform(request, nullptr, interrupt, kNewsDocumentLimit);
  if (!response) return failWrap("cannot fetch the news", response.error());
  // Only 200 counts as an answer; even another success status such as 204 is reported as a
  // failure.
  if (response->status != 200)
    return fail(fmt::format("the news document answered HTTP {}", response->status));
  auto doc = parseNewsDocument(response->body);
  if (!doc) return failWrap("the news document is unreadable", doc.error());
  // Flattening comes before tidy so that the limit counts single entries, not rows, and pinned
  // entries can move ahead across rows.
  return FeedLists{tidy(std::move(doc->news)), tidy(flattenChangelog(doc->changelog))};
}

}  // namespace korval
