// The client files: every file below --dir under the URL prefix (default /downloads/), with
// ranges and faults. Hidden files and paths that leave the folder are not served.
#include <filesystem>

#include "reply.h"

namespace korval::devrealm {

namespace {

namespace fs = std::filesystem;

Status startFiles(Realm& realm) {
  const fs::path dir = realm.options().dir;
  std::string pattern = regexEscape(realm.options().prefix) + "/(.+)";
  realm.http.Get(pattern, [&realm, dir](const httplib::Request& req, httplib::Response& res) {
    serveFileBelow(realm, dir, req.matches[1], req, res);
  });
  return {};
}

}  // namespace

Service fileService() {
  return {"files", "the client folder's files below the URL prefix (ranges, ETag, faults)", {}, startFiles};
}

}  // namespace korval::devrealm
