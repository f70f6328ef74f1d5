// A cheap HEAD probe of a published document (manifest, add-on list, renderer catalogue) that
// says whether it is there and yields a change tag, so a watcher fetches it only when the tag
// moves.
#pragma once

#include <string>

#include "base/http.h"

namespace korval {

enum class ProbeOutcome { Present, Gone, Inconclusive };

struct ProbeResult {
  std::string tag;  // "etag:<ETag>", "mod:<Last-Modified>", "len:<length>" or ""
  ProbeOutcome outcome = ProbeOutcome::Inconclusive;
};

// HEAD url with Cache-Control: no-cache. 200 gives Present with a tag; 404 and 410 give Gone;
// anything else, a transport error or an empty url gives Inconclusive.
ProbeResult probeResource(const http::Client& client, const std::string& url);

// The change tag of a 200 reply's headers: ETag, else Last-Modified, else a length above 0.
std::string changeTag(const http::Headers& headers);

}  // namespace korval
