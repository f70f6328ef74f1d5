// Launcher builds as the realm publishes them, from one executable given to `serve`:
//   --launcher-release FILE --launcher-version V [--launcher-platform linux|windows]
// publishes, under the names of that platform's build (the file's first bytes decide: "MZ" is
// the Windows build, anything else the Linux one, unless --launcher-platform says otherwise):
//   <prefix>/launcher.json (Linux: launcher-linux-x86_64.json)
//       {"version": V, "url": "<executable>", "size": N, "sha256": "...", "notes": "..."}
//   <prefix>/KorvalLauncher.exe (Linux: korval-launcher-linux-x86_64), streamed, with faults
//   <prefix>/<executable>.sha256          "<digest>  <executable>"
// and the forge's releases list on the path of the built-in releases address
// (/api/v1/repos/korval/launcher/releases): one release tagged vV whose page and asset
// addresses name the forge's own host, as a forge behind a proxy reports them; the asset is
// served at /korval/launcher/releases/download/vV/<executable>. `--releases FILE` serves that
// list instead (also without a release). Without either, the list is empty.
#include <fmt/format.h>

#include <ctime>
#include <memory>

#include "base/fs.h"
#include "base/text.h"
#include "base/url.h"
#include "build_settings.h"
#include "reply.h"
#include "sync/plan.h"
#include "updates/artefact.h"

namespace korval::devrealm {

namespace {

namespace fs = std::filesystem;

struct Release {
  const LauncherArtefact* artefact = nullptr;
  std::string version;
  std::shared_ptr<const Body> executable;
  std::string sha256;
};

Result<const LauncherArtefact*> platformOf(const Body& executable, const std::string& named) {
  if (named == "windows") return &kWindowsArtefact;
  if (named == "linux") return &kLinuxArtefact;
  if (!named.empty()) return fail("--launcher-platform is linux or windows, not " + quote(named));
  char head[2] = {};
  bool windows = executable.size >= 2 && executable.read(0, head, 2) && head[0] == 'M' && head[1] == 'Z';
  return windows ? &kWindowsArtefact : &kLinuxArtefact;
}

Result<std::optional<Release>> loadRelease(const Args& args) {
  auto file = args.get("launcher-release");
  if (!file) return std::optional<Release>();
  Release r;
  r.version = args.get("launcher-version", "");
  if (r.version.empty()) return fail("--launcher-release needs --launcher-version");
  auto body = fileBody(*file);
  if (!body) return failWrap("--launcher-release", body.error());
  r.executable = *body;
  auto artefact = platformOf(*r.executable, args.get("launcher-platform", ""));
  if (!artefact) return std::unexpected(artefact.error());
  r.artefact = *artefact;
  auto digest = hashFile(*file);
  if (!digest) return failWrap("--launcher-release", digest.error());
  r.sha256 = *digest;
  return std::optional<Release>(std::move(r));
}

std::string executableName(const Release& r) { return std::string(r.artefact->executable); }

std::string versionDocument(const Release& r) {
  ordered_json doc = {{"version", r.version},
                      {"url", executableName(r)},
                      {"size", r.executable->size},
                      {"sha256", r.sha256},
                      {"notes", "a build published by the test realm"}};
  return dumpJSON(doc) + "\n";
}

// "/api/v1/repos/OWNER/REPO/releases" → "/OWNER/REPO/releases", where the forge's pages are.
std::string forgeReleasesPath(const std::string& apiPath) {
  constexpr std::string_view kApi = "/api/v1/repos";
  return apiPath.starts_with(kApi) ? apiPath.substr(kApi.size()) : apiPath;
}

std::string releasesList(const std::optional<Release>& release, const Url& api) {
  ordered_json list = ordered_json::array();
  if (!release) return dumpJSON(list) + "\n";
  const std::string tag = "v" + release->version;
  const std::string pages = "https://" + api.hostPort() + forgeReleasesPath(api.path);
  list.push_back({{"tag_name", tag},
                  {"name", "Korval launcher " + release->version},
                  {"draft", false},
                  {"prerelease", false},
                  {"html_url", pages + "/tag/" + tag},
                  {"assets", ordered_json::array({{{"name", executableName(*release)},
                                                   {"size", release->executable->size},
                                                   {"browser_download_url",
                                                    pages + "/download/" + tag + "/" + executableName(*release)}}})}});
  return dumpJSON(list) + "\n";
}

void serveAt(Realm& realm, const std::string& path, std::shared_ptr<const Body> body) {
  realm.http.Get(regexEscape(path), [&realm, body](const httplib::Request& req, httplib::Response& res) {
    serveBody(realm, req, res, body);
  });
}

Status startLauncherRelease(Realm& realm) {
  const Args& args = realm.options().args;
  auto release = loadRelease(args);
  if (!release) return std::unexpected(release.error());
  auto api = parseUrl(build::kReleasesUrl);
  if (!api) return failWrap("the built-in releases address", api.error());

  std::string list;
  if (auto file = args.get("releases")) {
    auto text = readFile(*file, 1u << 20);
    if (!text) return failWrap("--releases", text.error());
    list = std::move(*text);
  } else {
    list = releasesList(*release, *api);
  }
  const std::time_t now = std::time(nullptr);
  serveAt(realm, api->path, memoryBody(std::move(list), "application/json", now));
  if (!*release) return {};

  const Release& r = **release;
  const std::string prefix = realm.options().prefix + "/";
  serveAt(realm, prefix + std::string(r.artefact->versionDocument),
          memoryBody(versionDocument(r), "application/json", now));
  serveAt(realm, prefix + executableName(r) + ".sha256",
          memoryBody(r.sha256 + "  " + executableName(r) + "\n", "text/plain", now));
  serveAt(realm, prefix + executableName(r), r.executable);
  serveAt(realm, forgeReleasesPath(api->path) + "/download/v" + r.version + "/" + executableName(r),
          r.executable);
  return {};
}

}  // namespace

Service launcherReleaseService() {
  return {"launcher", "launcher builds: --launcher-release FILE --launcher-version V "
                      "[--launcher-platform linux|windows] [--releases FILE]",
          {"launcher-release", "launcher-version", "launcher-platform", "releases"}, startLauncherRelease};
}

}  // namespace korval::devrealm
