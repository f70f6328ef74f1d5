// The launcher's one view of the realm's pack index: the last good index and its change tag
// (a HEAD probe's), read again only when the tag moved. Once an index was read, a failing
// realm is silent: the cached index keeps being served, so the pack list and the install legs
// go on working while the realm has a bad moment.
//
// One lock guards the cache and is held only to copy or store it; two callers of get() may
// both download, and the later store wins.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http.h"
#include "content/packs.h"
#include "sync/manifest.h"

namespace korval {

// The index is asked for with this overall time limit.
inline constexpr auto kPackIndexTimeout = std::chrono::seconds(30);

class PackSource {
 public:
  // url: the configured pack index; "" disables packs.
  PackSource(std::string url, const http::Client& client);
  PackSource(const PackSource&) = delete;
  PackSource& operator=(const PackSource&) = delete;

  const std::string& url() const { return url_; }

  // The current index: the cached one while the probe gives no new tag, else a fresh read.
  // A failed read serves the cached index when there is one, else fails: "no pack index is
  // configured", "pack index: HTTP <status>", a transport error, or parsePackIndex's error.
  Result<PackIndex> get();

  // The pack's manifest, from the entry's reference resolved against the index.
  Result<Manifest> manifestFor(const PackEntry& entry) const;

 private:
  Result<PackIndex> download() const;

  const std::string url_;
  const http::Client& client_;

  std::mutex mu_;
  std::optional<PackIndex> idx_;
  std::string tag_;
};

}  // namespace korval
