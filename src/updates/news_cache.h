// The last good news feed, refreshed in the background every 10 minutes. A fetch that fails,
// answers with something other than the document, or sends a document that is unreadable or
// too large leaves the last good feed in place and says why in the activity log.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/http.h"
#include "updates/clock.h"
#include "updates/news.h"

namespace korval {

inline constexpr auto kNewsRefreshPause = std::chrono::seconds(600);

class NewsCache {
 public:
  explicit NewsCache(Clock& clock = steadyClock()) : clock_(clock) {}
  NewsCache(const NewsCache&) = delete;
  NewsCache& operator=(const NewsCache&) = delete;

  // The refresh loop, run on a background task until stop is requested: fetch at once, then
  // every 10 minutes. The address is asked for each time (the realm's address is a setting);
  // an empty one skips that fetch.
  void runRefreshes(std::stop_token stop, const http::Client& client,
                    const std::function<std::string()>& url);

  Feed get() const;
  void set(NewsList news, NewsList changelog);

  // One fetch: a good document replaces the feed. A failure keeps it and is logged, once for
  // a run of the same failure. Returns whether the feed was replaced.
  bool refresh(const http::Client& client, const std::string& url, std::stop_token stop = {});

 private:
  void noteFailure(const Error& why);

  Clock& clock_;
  mutable std::mutex mu_;
  Feed feed_;
  std::string lastFailure_;  // the failure logged last; empty after a success
};

}  // namespace korval
