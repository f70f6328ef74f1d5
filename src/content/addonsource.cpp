/*
 * Chooses between two manifest URLs and serves the manifest with its TOC metadata from a cache
 * identified by URL and probe tag. get() and changed() both start with pick(), which probes and
 * may flip the fallback decision. get() then compares the pick with the cached URL and tag and
 * downloads only when they differ. The shared fields are copied out under mu_, requests run
 * unlocked, and the lock is taken again to store.
 */
#include "content/addonsource.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/limited_get.h"
#include "base/log.h"
#include "base/probe.h"
#include "base/text.h"
#include "config/config.h"
#include "content/addonbundle.h"
#include "content/addonlist.h"
#include "content/toctext.h"

namespace korval {

namespace {

// A resource without a tag counts as not found, since there is nothing to compare with tag_.
bool found(const ProbeResult& p) { return p.outcome == ProbeOutcome::Present && !p.tag.empty(); }

// The published TOC, read up to kTOCLimit bytes; none on any failure.
std::optional<std::string> downloadTOC(const http::Client& client, const std::string& url) {
  http::Request req;
  req.url = url;
  auto reply = getLimited(client, req, kTOCLimit);
  if (!reply || reply->status != 200) return std::nullopt;
  return std::move(reply->body);
}

AddonMeta metaOf(std::string_view toc) {
  AddonMeta meta;
  applyTOC(meta, toc);
  return meta;
}

}  // namespace

AddonSource::AddonSource(std::string url, std::string fallback, const http::Client& client,
                         LocalTOC localTOC)
    : client_(client), localTOC_(std::move(localTOC)), url_(std::move(url)), fallback_(std::move(fallback)) {}

AddonPick AddonSource::pick() {
  std::string url, fallback;
  {
    std::lock_guard lock(mu_);
    url = url_;
    fallback = fallback_;
  }
  if (url.empty()) return {};
  ProbeResult own = probeResource(client_, url);
  // With no distinct second list there is nothing to decide, so the fallback record stays
  // untouched.
  if (fallback.empty() || fallback == url) return {url, own.tag, found(own)};
  switch (own.outcome) {
    case ProbeOutcome::Present:
      noteFallback(false);
      return {url, own.tag, !own.tag.empty()};
    case ProbeOutcome::Gone:
      noteFallback(true);
      break;
    // ok is false here, so get() goes on serving a cache read from url. After an earlier fallback
    // the live list is probed instead.
    case ProbeOutcome::Inconclusive:
      // A passing failure keeps the last decision.
      if (!usingFallback()) return {url, "", false};
      break;
  }
  ProbeResult live = probeResource(client_, fallback);
  return {fallback, live.tag, found(live)};
}

bool AddonSource::usingFallback() const {
  std::lock_guard lock(mu_);
  return fell_;
}

std::string AddonSource::activeURL() const {
  std::lock_guard lock(mu_);
  return active_;
}

int64_t AddonSource::revision() const {
  std::lock_guard lock(mu_);
  return rev_;
}

void AddonSource::noteFallback(bool fell) {
  bool fresh = false, own = false;
  {
    std::lock_guard lock(mu_);
    // decided_ makes the first call fresh even when fell equals the initial false. Calls with
    // false, false, true are fresh at the first and third.
    fresh = !decided_ || fell_ != fell;
    fell_ = fell;
    decided_ = true;
    own = url_ != fallback_;
  }
  if (!fresh) return;
  const std::string channel = channelDisplayName("dev");
  if (fell)
    logf("no add-on list is published for the {} channel yet — using the live one", channel);
  else if (own)
    logf("using the {} add-on list", channel);
}

void AddonSource::retarget(std::string url, std::string fallback) {
  std::lock_guard lock(mu_);
  // Repeating the current pair must not drop the cache or move the revision.
  if (url == url_ && fallback == fallback_) return;
  url_ = std::move(url);
  fallback_ = std::move(fallback);
  tag_.clear();
  man_.reset();
  meta_.clear();
  active_.clear();
  fell_ = decided_ = false;
  ++rev_;
}

Result<Manifest> AddonSource::fetchBundle(const std::string& url) {
  auto m = fetchManifest(url);
  if (!m) return m;
  // A refused manifest stops here, before its TOCs are fetched or it can replace the cached one.
  if (auto st = checkBundlePaths(*m); !st) return fail(st.error());
  return m;
}

Result<AddonBundle> AddonSource::get() {
  AddonPick p = pick();
  if (p.url.empty()) return fail("no add-on manifest is configured");
  std::shared_ptr<const Manifest> cached;
  std::map<std::string, AddonMeta> cachedMeta;
  std::string tag, active;
  {
    std::lock_guard lock(mu_);
    cached = man_;
    cachedMeta = meta_;
    tag = tag_;
    active = active_;
  }
  // A failed probe says nothing about a change, so the cache stands while the URL is the same. A
  // different URL forces a fetch even when the tags are equal.
  if (cached && p.url == active && (!p.ok || p.tag == tag)) return AddonBundle{cached, cachedMeta};
  auto fetched = fetchBundle(p.url);
  if (!fetched) {
    // tag_ and active_ keep their old values, so the next get() sees the difference and tries
    // again.
    if (cached) return AddonBundle{cached, cachedMeta};
    return fail(fetched.error());
  }
  // Callers share this object; a later store swaps the pointer and leaves the manifest they hold
  // intact.
  auto manifest = std::make_shared<const Manifest>(std::move(*fetched));
  auto meta = fetchAddonMeta(*manifest, client_, localTOC_);
  std::lock_guard lock(mu_);
  // Compared with the fields as they are now, not the copies taken above: when another get() has
  // stored the same list and tag meanwhile, the revision does not move twice.
  if (p.url != active_ || (p.ok && p.tag != tag_)) ++rev_;
  tag_ = p.tag;
  man_ = manifest;
  meta_ = meta;
  active_ = p.url;
  return AddonBundle{manifest, std::move(meta)};
}

bool AddonSource::changed() {
  AddonPick p = pick();
  std::lock_guard lock(mu_);
  // A switch of list is a change even when the new list's probe failed. An empty active_ means
  // nothing is cached, which the last test covers.
  if (!active_.empty() && !p.url.empty() && p.url != active_) return true;
  if (!p.ok) return false;
  return !man_ || p.tag != tag_;
}

std::map<std::string, AddonMeta> fetchAddonMeta(const Manifest& m, const http::Client& client,
                                                const LocalTOC& localTOC) {
  std::map<std::string, AddonMeta> meta;
  // Holds folders whose TOC download fails too, so a dependency on such a folder is still known.
  std::set<std::string> known;
  std::vector<std::pair<std::string, std::string>> downloads;  // folder, url
  for (const auto& ref : addonTOCRefs(m)) {
    known.insert(ref.folder);
    if (auto local = localTOC ? localTOC(ref.folder) : std::nullopt)
      meta[ref.folder] = metaOf(*local);
    else
      downloads.emplace_back(ref.folder, ref.file.resolveURL(m.baseUrl));
  }
  // kTOCDownloads workers take the next download until none is left.
  std::mutex mu;
  // next++ gives each index to one worker. With 3 downloads the indexes 0, 1 and 2 are fetched,
  // and a worker that draws 3 or more stops.
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < downloads.size(); i = next++) {
      auto toc = downloadTOC(client, downloads[i].second);
      if (!toc) continue;
      AddonMeta parsed = metaOf(*toc);
      std::lock_guard lock(mu);
      meta[downloads[i].first] = std::move(parsed);
    }
  };
  {
    // The jthread destructors join at the end of this block, so meta is complete and no longer
    // shared when keepKnownDeps gets it.
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < std::min<size_t>(kTOCDownloads, downloads.size()); ++i) workers.emplace_back(worker);
  }
  keepKnownDeps(meta, known);
  return meta;
}

Status checkBundlePaths(const Manifest& m) {
  for (const auto& f : m.files) {
    // Backslashes become slashes first, so both spellings of a path are split and judged alike.
    std::string p = replaceAll(f.path, "\\", "/");
    if (!p.starts_with(kAddonsPrefix)) continue;
    bool climbs = false;
    // Refuses a dot part even where it would cancel out: "Foo/a/../b" stays in Foo and still
    // fails.
    for (const auto& part : split(p, '/')) climbs = climbs || part == "." || part == "..";
    auto folder = addonFolder(p);
    if (climbs || (folder && !isAddonName(*folder)))
      return fail("add-on bundle refused: " + quote(f.path) + " does not stay in its add-on's folder");
  }
  return {};
}

}  // namespace korval
