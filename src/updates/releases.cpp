/*
 * Turns the body of a releases reply into structs and chooses from them the one update to offer.
 * Parsing is all or nothing: the first entry that cannot be read ends it with an error, so the
 * selection works on a complete list. The selection compares tags with the running version first
 * and looks for a file of the platform only in a release that beats it.
 */
#include "updates/releases.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "updates/json_members.h"
#include "updates/version.h"

namespace korval {

namespace {

Result<ReleaseAsset> readAsset(const json& obj) {
  if (auto st = requireObject(obj, "an asset"); !st) return std::unexpected(st.error());
  ReleaseAsset asset;
  // The whole list of reads runs before the loop looks at a status; the error returned is the
  // first in this order.
  for (auto st : {readMember(obj, "name", asset.name),
                  readMember(obj, "browser_download_url", asset.browserDownloadURL),
                  readMember(obj, "size", asset.size)})
    if (!st) return std::unexpected(st.error());
  return asset;
}

Result<ForgejoRelease> readRelease(const json& obj) {
  if (auto st = requireObject(obj, "a release"); !st) return std::unexpected(st.error());
  ForgejoRelease release;
  for (auto st : {readMember(obj, "tag_name", release.tagName),
                  readMember(obj, "draft", release.draft),
                  readMember(obj, "prerelease", release.prerelease),
                  readMember(obj, "html_url", release.htmlURL)})
    if (!st) return std::unexpected(st.error());
  auto assets = obj.find("assets");
  // A release without assets is still valid: newerRelease can announce it, only without a download
  // address.
  if (assets == obj.end() || assets->is_null()) return release;
  if (!assets->is_array()) return fail("\"assets\" is not a list");
  for (const auto& a : *assets) {
    auto asset = readAsset(a);
    if (!asset) return failWrap("release " + quote(release.tagName), asset.error());
    release.assets.push_back(std::move(*asset));
  }
  return release;
}

}  // namespace

Result<std::vector<ForgejoRelease>> parseReleases(std::string_view body) {
  auto doc = parseJSON(body);
  if (!doc) return std::unexpected(doc.error());
  std::vector<ForgejoRelease> out;
  // A null document counts as an empty list, not as an error.
  if (doc->is_null()) return out;
  if (!doc->is_array()) return fail("the releases list is not a list");
  for (const auto& r : *doc) {
    auto release = readRelease(r);
    if (!release) return std::unexpected(release.error());
    out.push_back(std::move(*release));
  }
  return out;
}

std::optional<ReleaseAsset> pickAsset(const std::vector<ReleaseAsset>& assets,
                                      const LauncherArtefact& artefact) {
  for (const auto& a : assets)
    if (endsWith(toLower(a.name), artefact.assetSuffix)) return a;
  if (artefact.anyAssetFallback && !assets.empty()) return assets.front();
  return std::nullopt;
}

std::optional<UpdateInfo> newerRelease(std::string_view current, std::string_view apiAddress,
                                       const std::vector<ForgejoRelease>& releases,
                                       const LauncherArtefact& artefact) {
  if (!parseVersion(current)) return std::nullopt;
  // best starts at the running version and rises with each accepted tag. From 1.40.0, the tags
  // v1.41.0, v1.40.2, v1.42.0 give accepted, skipped, accepted, so v1.42.0 is the answer.
  std::string best(current);
  std::optional<UpdateInfo> answer;
  for (const auto& r : releases) {
    if (r.draft || r.prerelease) continue;
    auto order = compareVersions(r.tagName, best);
    if (!order || *order <= 0) continue;
    best = r.tagName;
    auto asset = pickAsset(r.assets, artefact);
    // Without a matching asset the version is still reported, with an empty download that
    // SelfUpdater::run refuses.
    answer = UpdateInfo{
        .version = stripVPrefix(r.tagName),
        .url = onAPIHost(r.htmlURL, apiAddress),
        .download = asset ? onAPIHost(asset->browserDownloadURL, apiAddress) : "",
        .size = asset ? asset->size : 0,
        .sha256 = {},
    };
  }
  return answer;
}

}  // namespace korval
