// The client files: every file below --dir under the URL prefix (default /downloads/), with
// ranges and faults. Hidden files and paths that leave the folder are not served.
#include <filesystem>

#include "reply.h"

namespace korval::devrealm {

namespace {

namespace fs = std::filesystem;

// The file for a decoded request path below the prefix, or nothing for a path that is empty,
// absolute, names a hidden entry or climbs out with "..".
std::optional<fs::path> localPath(const fs::path& dir, const std::string& relative) {
  fs::path rel = fs::path(relative).lexically_normal();
  if (rel.empty() || rel.is_absolute()) return std::nullopt;
  for (const auto& part : rel)
    if (part == ".." || part.string().starts_with(".")) return std::nullopt;
  return dir / rel;
}

Status startFiles(Realm& realm) {
  const fs::path dir = realm.options().dir;
  std::string pattern = regexEscape(realm.options().prefix) + "/(.+)";
  realm.http.Get(pattern, [&realm, dir](const httplib::Request& req, httplib::Response& res) {
    auto path = localPath(dir, req.matches[1]);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) {
      servePlain(realm, req, res, 404, "not found\n");
      return;
    }
    auto body = fileBody(*path);
    if (!body) {
      servePlain(realm, req, res, 404, body.error().text() + "\n");
      return;
    }
    serveBody(realm, req, res, *body);
  });
  return {};
}

}  // namespace

Service fileService() {
  return {"files", "the client folder's files below the URL prefix (ranges, ETag, faults)", {}, startFiles};
}

}  // namespace korval::devrealm
