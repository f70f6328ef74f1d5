/*
 * Asks the published sources one after another about another launcher build and turns the first
 * answer into an UpdateInfo. publishedUpdateSources derives the addresses, checkForUpdateResult
 * walks through the checks, and a check that returns nullopt hands over to the next one. The
 * version document and the releases list are judged by version number, the checksum and the size
 * against the launcher's own file. No state is kept between calls, and the caller's interrupt is
 * passed down to the transfers.
 */
#include "updates/update_sources.h"

#include <fmt/format.h>

#include <system_error>

#include "base/ip_address.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "sync/plan.h"
#include "updates/json_members.h"
#include "updates/launcher_path.h"
#include "updates/releases.h"
#include "updates/version.h"

namespace korval {

namespace {

struct LauncherVersion {
  std::string version;
  std::string url;
  int64_t size = 0;
  std::string sha256;
  std::string notes;
};

std::optional<LauncherVersion> readLauncherVersion(std::string_view body) {
  auto doc = parseJSON(body);
  if (!doc || !requireObject(*doc, "the version document")) return std::nullopt;
  LauncherVersion v;
  // The braced list is evaluated in full before the loop looks at a result, so a failed read does
  // not stop the later ones. One failure, even of the unused notes, discards the whole document.
  for (auto st : {readMember(*doc, "version", v.version), readMember(*doc, "url", v.url),
                  readMember(*doc, "size", v.size), readMember(*doc, "sha256", v.sha256),
                  readMember(*doc, "notes", v.notes)})
    if (!st) return std::nullopt;
  return v;
}

// GET address with headers; the response only when it answered 200.
std::optional<http::Response> get200(const http::Client& client, const std::string& address,
                                     std::vector<std::pair<std::string, std::string>> headers,
                                     size_t limit, const http::Interrupt& interrupt,
                                     const char* method = "GET") {
  // An empty address counts as a source without an answer. checkVersionFile and checkReleasesAPI
  // rely on this, as they do not test their address themselves.
  if (address.empty()) return std::nullopt;
  http::Request request{.method = method, .url = address, .headers = std::move(headers)};
  auto response = client.perform(request, nullptr, interrupt, limit);
  if (!response || response->status != 200) return std::nullopt;
  return std::move(*response);
}

// The first limit bytes of a 200 answer; the rest of the body is not waited for.
std::optional<std::string> getPrefix(const http::Client& client, const std::string& address,
                                     size_t limit, const http::Interrupt& interrupt) {
  std::string body;
  bool ok = false, enough = false;
  http::Sink sink{
      .onHead = [&](const http::Response& head) -> Status {
        ok = head.status == 200;
        if (!ok) return fail("not published");
        return {};
      },
      .onData = [&](const char* data, size_t len) -> Status {
        // The body never grows past limit, so the subtraction cannot wrap: with a limit of 4096
        // and 4000 bytes held, a chunk of 500 adds only 96.
        body.append(data, std::min(len, limit - body.size()));
        if (body.size() < limit) return {};
        enough = true;
        // Failing is how the sink ends the transfer; enough records that this was intended.
        return fail("enough read");
      },
  };
  http::Request request{.url = address, .headers = {{"Cache-Control", "no-cache"}}};
  auto response = client.perform(request, &sink, interrupt);
  // A failed transfer still counts when the sink ended it at the limit. One that broke off earlier
  // is dropped, since its text may stop in the middle of a digest.
  if (!ok || (!response && !enough)) return std::nullopt;
  return body;
}

// Letters beyond f and the underscore belong to a word too, so hex digits glued to them form a
// longer word that isSHA256Hex turns down.
bool isWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// An address in the folder that publishes the launcher's builds. A build is code this
// launcher will run, so it comes from the built-in realm host; only a realm on this machine
// (the test realm, the demo) stands in for it, as that one is already running code here.
std::string downloadsBase(std::string_view manifestURL, std::string_view realmHost) {
  auto url = parseUrl(trimSpace(manifestURL));
  if (url && !url->host.empty() && (url->scheme == "http" || url->scheme == "https") &&
      isLoopbackAddr(url->host))
    return url->str();
  // An empty, unparsable or non-loopback manifest address ends up here. The result is only a base,
  // from which siblingURL makes the addresses of the files wanted.
  return fmt::format("https://{}/downloads/manifest.json", realmHost);
}

}  // namespace

UpdateSources publishedUpdateSources(std::string_view manifestURL, std::string_view realmHost,
                                     std::string releasesURL, std::filesystem::path launcher,
                                     const LauncherArtefact& artefact) {
  const std::string base = downloadsBase(manifestURL, realmHost);
  // The checksum is looked for under the executable's full name: KorvalLauncher.exe gives
  // KorvalLauncher.exe.sha256 in the same folder.
  return UpdateSources{
      .versionDocument = siblingURL(base, artefact.versionDocument),
      .checksum = siblingURL(base, std::string(artefact.executable) + ".sha256"),
      .executable = siblingURL(base, artefact.executable),
      .releases = std::move(releasesURL),
      .launcher = std::move(launcher),
      .artefact = artefact,
  };
}

std::optional<UpdateInfo> checkVersionFile(const http::Client& client, std::string_view current,
                                           const std::string& address,
                                           const http::Interrupt& interrupt) {
  // no-cache makes caches on the way ask the server again, so that a stored copy does not hide a
  // fresh publication.
  auto response = get200(client, address,
                         {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}},
                         kVersionDocumentLimit, interrupt);
  if (!response) return std::nullopt;
  auto doc = readLauncherVersion(response->body);
  if (!doc) return std::nullopt;
  std::string sha = trimSpace(doc->sha256);
  // A missing digest is accepted and leaves sha256 empty; a malformed one rejects the document,
  // and the next source is asked.
  if (!sha.empty() && !isSHA256Hex(sha)) return std::nullopt;
  auto order = compareVersions(doc->version, current);
  // An equal or older version is no answer rather than "up to date": with 1.40.0 on both sides,
  // checkForUpdateResult goes on to the checksum.
  if (!order || *order <= 0) return std::nullopt;
  std::string ref = trimSpace(doc->url);
  if (ref.empty()) return std::nullopt;
  auto resolved = resolveReference(address, ref);
  if (!resolved) return std::nullopt;
  // Tested after resolving, because an absolute reference brings its own scheme: a file: address
  // becomes "" here and makes no offer.
  std::string download = safeExternalURL(*resolved);
  if (download.empty()) return std::nullopt;
  return UpdateInfo{.version = stripVPrefix(doc->version),
                    .url = download,
                    .download = download,
                    .size = doc->size,
                    .sha256 = sha};
}

std::string findPublishedDigest(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (!isWordChar(text[i])) {
      ++i;
      continue;
    }
    // The whole run is taken before it is tested, so 65 hex digits in a row are one word of the
    // wrong length and do not yield their first 64.
    size_t start = i;
    while (i < text.size() && isWordChar(text[i])) ++i;
    std::string_view word = text.substr(start, i - start);
    // Lower-cased because checkPublishedHash compares with a plain, case-sensitive ==.
    if (isSHA256Hex(word)) return toLower(word);
  }
  return "";
}

std::optional<UpdateInfo> checkPublishedHash(const http::Client& client,
                                             const std::string& checksumAddress,
                                             const std::string& executableAddress,
                                             const std::filesystem::path& launcher,
                                             const http::Interrupt& interrupt) {
  if (checksumAddress.empty() || executableAddress.empty()) return std::nullopt;
  // Without a hash of the running launcher there is nothing to compare, so this comes before the
  // request.
  auto own = hashFile(resolvedLauncherPath(launcher));
  if (!own) return std::nullopt;
  auto text = getPrefix(client, checksumAddress, kChecksumPrefixLimit, interrupt);
  if (!text) return std::nullopt;
  std::string published = findPublishedDigest(*text);
  if (published.empty()) return std::nullopt;
  // An engaged optional holding an empty UpdateInfo is a verdict and ends the search; nullopt
  // would pass on to the size check.
  if (published == *own) return UpdateInfo{};
  std::string download = safeExternalURL(executableAddress);
  // Differing digests do not tell which build is newer, hence the unnumbered name. The checksum
  // file's size entry is not read, so size stays 0, meaning unknown.
  return UpdateInfo{.version = kUnnumberedBuild,
                    .url = download,
                    .download = download,
                    .size = 0,
                    .sha256 = published};
}

std::optional<UpdateInfo> checkPublishedBinary(const http::Client& client,
                                               const std::string& address,
                                               const std::filesystem::path& launcher,
                                               const http::Interrupt& interrupt) {
  if (address.empty()) return std::nullopt;
  std::error_code ec;
  // The error_code overload reports an unreadable file through ec instead of throwing.
  auto ownSize = std::filesystem::file_size(resolvedLauncherPath(launcher), ec);
  if (ec) return std::nullopt;
  // HEAD brings the announced length without transferring the executable.
  auto response = get200(client, address, {{"Cache-Control", "no-cache"}}, 0, interrupt, "HEAD");
  if (!response) return std::nullopt;
  auto length = response->headers.contentLength();
  // Equal sizes give no answer, since two different builds can have the same length. Testing for a
  // positive length first keeps a negative one out of the unsigned cast.
  if (!length || *length <= 0 || uint64_t(*length) == ownSize) return std::nullopt;
  std::string download = safeExternalURL(address);
  return UpdateInfo{.version = kUnnumberedBuild,
                    .url = download,
                    .download = download,
                    .size = *length,
                    .sha256 = {}};
}

std::optional<UpdateInfo> checkReleasesAPI(const http::Client& client, std::string_view current,
                                           const std::string& address,
                                           const LauncherArtefact& artefact,
                                           const http::Interrupt& interrupt) {
  auto response = get200(client, address, {{"Accept", "application/json"}}, kReleasesListLimit,
                         interrupt);
  if (!response) return std::nullopt;
  auto releases = parseReleases(response->body);
  if (!releases) return std::nullopt;
  return newerRelease(current, address, *releases, artefact);
}

UpdateCheck checkForUpdateResult(const http::Client& client, std::string_view current,
                                 const UpdateSources& sources,
                                 const http::Interrupt& interrupt) {
  // A version such as 1.40.0-beta ends here before any request, so the checksum and size checks,
  // which ignore version numbers, cannot offer a build in its place.
  if (!parseVersion(current)) return {.info = {}, .conclusive = true};
  if (auto v = checkVersionFile(client, current, sources.versionDocument, interrupt))
    return {.info = *v, .conclusive = true};
  // The condition tests whether there is an answer, not whether there is an update: a matching
  // checksum enters this branch with an empty info.
  if (auto v = checkPublishedHash(client, sources.checksum, sources.executable, sources.launcher,
                                  interrupt))
    return {.info = *v, .conclusive = true};
  if (auto v = checkPublishedBinary(client, sources.executable, sources.launcher, interrupt))
    return {.info = *v, .conclusive = true};
  auto v = checkReleasesAPI(client, current, sources.releases, sources.artefact, interrupt);
  // nullopt from the releases list may mean "nothing newer" or "not reached". As the two cannot be
  // told apart, the result is not conclusive and must not replace a stored offer.
  return {.info = v.value_or(UpdateInfo{}), .conclusive = v.has_value()};
}

}  // namespace korval
