/*
 * Writes an update offer as JSON and reduces addresses to absolute http or https ones; onAPIHost
 * swaps the host first and then goes through safeExternalURL.
 */
#include "updates/update_info.h"

#include <cctype>

#include "base/text.h"
#include "base/url.h"

namespace korval {

ordered_json updateInfoJSON(const UpdateInfo& info) {
  ordered_json out{{"version", info.version}};
  if (!info.url.empty()) out["url"] = info.url;
  if (!info.download.empty()) out["download"] = info.download;
  if (info.size != 0) out["size"] = info.size;
  return out;
}

std::string safeExternalURL(std::string_view text) {
  auto url = parseUrl(trimSpace(text));
  if (!url || url->host.empty() || (url->scheme != "http" && url->scheme != "https")) return "";
  return url->str();
}

std::string onAPIHost(std::string_view address, std::string_view apiAddress) {
  auto url = parseUrl(trimSpace(address));
  if (!url || url->host.empty()) return "";
  // When the API address does not parse or has no host, the address keeps its own host.
  if (auto api = parseUrl(trimSpace(apiAddress)); api && !api->host.empty()) {
    url->scheme = api->scheme;
    url->host = api->host;
    url->port = api->port;
  }
  return safeExternalURL(url->str());
}

bool isSHA256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  // isxdigit is undefined for negative values, which a plain char may hold.
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace korval
