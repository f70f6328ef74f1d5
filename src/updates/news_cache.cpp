/*
 * Keeps one feed that a background loop replaces and other threads may read at the same time.
 * refresh fetches without holding the lock; mu_ covers only the short accesses to feed_ and
 * lastFailure_, and get hands out a copy of two shared pointers.
 */
#include "updates/news_cache.h"

#include "base/log.h"
#include "updates/cancel.h"

namespace korval {

void NewsCache::runRefreshes(std::stop_token stop, const http::Client& client,
                             const std::function<std::string()>& url) {
  while (!stop.stop_requested()) {
    if (std::string address = url(); !address.empty()) refresh(client, address, stop);
    if (clock_.waitFor(nullptr, kNewsRefreshPause, stop) == WaitEnd::Stopped) return;
  }
}

Feed NewsCache::get() const {
  std::lock_guard lock(mu_);
  return feed_;
}

void NewsCache::set(NewsList news, NewsList changelog) {
  // Both lists are complete before the lock is taken, and they are swapped in together, so a
  // reader never sees new news beside an old changelog.
  auto n = std::make_shared<const NewsList>(std::move(news));
  auto c = std::make_shared<const NewsList>(std::move(changelog));
  std::lock_guard lock(mu_);
  feed_ = Feed{std::move(n), std::move(c)};
}

bool NewsCache::refresh(const http::Client& client, const std::string& url,
                        std::stop_token stop) {
  auto lists = fetchFeed(client, url, interruptOn(stop));
  if (!lists) {
    // A fetch cut short by a stop request is no failure of the news service and leaves no log
    // line.
    if (!lists.error().isCancelled()) noteFailure(lists.error());
    return false;
  }
  set(std::move(lists->news), std::move(lists->changelog));
  std::lock_guard lock(mu_);
  lastFailure_.clear();
  return true;
}

void NewsCache::noteFailure(const Error& why) {
  bool kept = false;
  {
    std::lock_guard lock(mu_);
    // A realm that publishes no news would otherwise repeat the same line every 10 minutes.
    if (lastFailure_ == why.text()) return;
    lastFailure_ = why.text();
    // Noted under the lock for the log line, which is written after the lock is released.
    kept = feed_.news != nullptr;
  }
  logf("news not updated: {} — {}", why.text(),
       kept ? "keeping the last good copy" : "no news to show yet");
}

}  // namespace korval
