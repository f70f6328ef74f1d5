// The launcher's one view of the realm's add-on bundle: which list to read (the channel's own,
// or the live one while the developer build publishes none), whether it changed since it was
// last read (a HEAD probe's change tag), the cached bundle with each add-on's TOC metadata,
// and a revision the page watches to redraw its add-on list.
//
// One lock guards the record and is held only to copy or store fields, never across a
// request; two callers of get() may fetch at once, and the last to store wins.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http.h"
#include "content/toc.h"
#include "sync/manifest.h"

namespace korval {

// The installed copy of an add-on's TOC, or none when it cannot be read.
using LocalTOC = std::function<std::optional<std::string>(const std::string& folder)>;

// At most this many TOC downloads run at once, each read up to kTOCLimit bytes.
inline constexpr int kTOCDownloads = 8;

struct AddonBundle {
  std::shared_ptr<const Manifest> manifest;
  std::map<std::string, AddonMeta> meta;  // folder -> what its TOC says
};

// The list to read and its change tag; ok when the probe found it and gave a tag.
struct AddonPick {
  std::string url;
  std::string tag;
  bool ok = false;
};

class AddonSource {
 public:
  // url: the add-on list of the configured channel; fallback: the live one (equal to url on
  // the live channel).
  AddonSource(std::string url, std::string fallback, const http::Client& client, LocalTOC localTOC);
  AddonSource(const AddonSource&) = delete;
  AddonSource& operator=(const AddonSource&) = delete;

  AddonPick pick();
  bool usingFallback() const;
  // The list the cached bundle came from; "" when nothing is cached.
  std::string activeURL() const;
  // Points the source at other lists (a channel switch): the cache and the fallback decision
  // are dropped and the revision moves.
  void retarget(std::string url, std::string fallback);
  // The current bundle, fetched when its tag or list moved, else the cached one. A failed
  // fetch serves the cache when there is one.
  Result<AddonBundle> get();
  // Whether the published bundle differs from the cached one.
  bool changed();
  int64_t revision() const;

 private:
  void noteFallback(bool fell);
  Result<Manifest> fetchBundle(const std::string& url);

  const http::Client& client_;
  const LocalTOC localTOC_;

  mutable std::mutex mu_;
  std::string url_, fallback_;
  std::string tag_;
  std::shared_ptr<const Manifest> man_;
  std::map<std::string, AddonMeta> meta_;
  int64_t rev_ = 0;
  std::string active_;
  bool fell_ = false;
  bool decided_ = false;
};

// Metadata of every folder with a TOC in the bundle: the installed copy when localTOC reads
// one, else the published TOC (at most kTOCDownloads at once, kTOCLimit bytes each); a failed
// download leaves the folder without metadata. Dependencies on folders the bundle does not
// describe are dropped.
std::map<std::string, AddonMeta> fetchAddonMeta(const Manifest& m, const http::Client& client,
                                                const LocalTOC& localTOC);

// Refuses a bundle with an entry that would not stay in its add-on's folder or whose folder
// could not be named by the player ("Interface/AddOns/Foo/../../Wow.exe", "C:x").
Status checkBundlePaths(const Manifest& m);

}  // namespace korval
