/*
 * Asks a server about a document without fetching its body, and reduces the reply to an outcome
 * and a comparable tag taken from its headers.
 */
#include "base/probe.h"

#include "base/text.h"

namespace korval {

std::string changeTag(const http::Headers& headers) {
  // The prefix names the source header, so equal values from different headers still give
  // different tags. A 200 reply with none of them is Present with an empty tag.
  if (auto etag = trimSpace(headers.get("ETag")); !etag.empty()) return "etag:" + etag;
  if (auto mod = trimSpace(headers.get("Last-Modified")); !mod.empty()) return "mod:" + mod;
  if (auto length = headers.contentLength(); length && *length > 0) return "len:" + std::to_string(*length);
  return "";
}

ProbeResult probeResource(const http::Client& client, const std::string& url) {
  if (url.empty()) return {};
  http::Request req;
  req.method = "HEAD";
  req.url = url;
  req.headers.emplace_back("Cache-Control", "no-cache");
  auto resp = client.perform(req);
  if (!resp) return {};
  if (resp->status == 200) return {changeTag(resp->headers), ProbeOutcome::Present};
  if (resp->status == 404 || resp->status == 410) return {"", ProbeOutcome::Gone};
  return {};
}

}  // namespace korval
