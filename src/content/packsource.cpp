/*
 * Serves the pack index from a probe, a cached copy and a size-limited download, and fetches
 * entries' manifests. Network calls run outside the lock.
 */
#include "content/packsource.h"

#include "base/limited_get.h"
#include "base/probe.h"

namespace korval {

PackSource::PackSource(std::string url, const http::Client& client) : url_(std::move(url)), client_(client) {}

Result<PackIndex> PackSource::get() {
  if (url_.empty()) return fail("no pack index is configured");
  ProbeResult probe = probeResource(client_, url_);
  std::optional<PackIndex> cached;
  {
    std::lock_guard lock(mu_);
    cached = idx_;
    // A failed probe or an empty tag does not count as a move.
    bool moved = probe.outcome == ProbeOutcome::Present && !probe.tag.empty() && probe.tag != tag_;
    if (cached && !moved) return *cached;
  }
  auto fresh = download();
  if (!fresh) {
    // Tag and cache stay untouched here, so the next call can try again.
    if (cached) return *cached;
    return fresh;
  }
  std::lock_guard lock(mu_);
  // This tag predates the download, so an index replaced in between shows a new tag next time.
  tag_ = probe.tag;
  idx_ = *fresh;
  return fresh;
}

Result<PackIndex> PackSource::download() const {
  http::Request req;
  req.url = url_;
  req.timeout = kPackIndexTimeout;
  auto reply = getLimited(client_, req, kPackIndexLimit);
  if (!reply) return fail(reply.error());
  if (reply->status != 200) return fail("pack index: HTTP " + std::to_string(reply->status));
  return parsePackIndex(reply->body);
}

Result<Manifest> PackSource::manifestFor(const PackEntry& entry) const {
  auto url = packManifestURL(url_, entry);
  if (!url) return fail(url.error());
  return fetchManifest(*url);
}

}  // namespace korval
