// Documents put in place by a test or the command line: any path, any status, any body. They
// win over every other route, so a test can publish a broken manifest, a developer manifest,
// news or a 404 for one request path without files on disk.
//   POST /_documents {"path": "/downloads/manifest-dev.json", "status": 200,
//                     "content_type": "application/json", "body": "..."}  ("json": {...}
//                     instead of "body" stores that value as text)
//   DELETE /_documents?path=/x (one) or DELETE /_documents (all)
//   serve --document /downloads/news.json=news.json (status 200, body from the file)
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "base/fs.h"
#include "base/text.h"
#include "reply.h"

namespace korval::devrealm {

namespace {

struct Document {
  int status = 200;
  std::string contentType;
  std::shared_ptr<const Body> body;
};

struct Documents {
  std::mutex mu;
  std::map<std::string, Document> byPath;
};

std::string defaultType(const std::string& path) {
  return endsWith(path, ".json") ? "application/json" : "text/plain";
}

Document makeDocument(std::string path, int status, std::string type, std::string bytes) {
  if (type.empty()) type = defaultType(path);
  return {status, type, memoryBody(std::move(bytes), type, std::time(nullptr))};
}

Result<std::pair<std::string, Document>> documentFromJSON(const std::string& text) {
  auto doc = parseJSON(text);
  if (!doc) return failWrap("bad JSON", doc.error());
  auto path = jsonString(*doc, "path");
  if (!path || !path->starts_with("/")) return fail("a document needs a \"path\" starting with \"/\"");
  int status = int(jsonInt(*doc, "status").value_or(200));
  if (status < 100 || status > 599) return fail("\"status\" must be an HTTP status");
  std::string bytes;
  if (doc->contains("json")) bytes = dumpJSON((*doc)["json"]);
  else bytes = jsonString(*doc, "body").value_or("");
  return std::pair{*path, makeDocument(*path, status, jsonString(*doc, "content_type").value_or(""), bytes)};
}

Status startDocuments(Realm& realm) {
  auto docs = std::make_shared<Documents>();
  for (const auto& spec : realm.options().args.all("document")) {
    auto eq = spec.find('=');
    if (eq == std::string::npos || !spec.starts_with("/"))
      return fail("--document wants URLPATH=FILE, got " + quote(spec));
    auto bytes = readFile(spec.substr(eq + 1));
    if (!bytes) return failWrap("--document " + spec, bytes.error());
    docs->byPath[spec.substr(0, eq)] = makeDocument(spec.substr(0, eq), 200, "", std::move(*bytes));
  }
  realm.addPreRoute([&realm, docs](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") return false;
    Document doc;
    {
      std::lock_guard lock(docs->mu);
      auto it = docs->byPath.find(req.path);
      if (it == docs->byPath.end()) return false;
      doc = it->second;
    }
    if (doc.status == 200) {
      serveBody(realm, req, res, doc.body);
    } else {
      std::string bytes(size_t(doc.body->size), '\0');
      doc.body->read(0, bytes.data(), bytes.size());
      servePlain(realm, req, res, doc.status, bytes, doc.contentType);
    }
    return true;
  });
  realm.http.Post("/_documents", [docs](const httplib::Request& req, httplib::Response& res) {
    auto doc = documentFromJSON(req.body);
    if (!doc) {
      res.status = 400;
      res.set_content(doc.error().text() + "\n", "text/plain");
      return;
    }
    std::lock_guard lock(docs->mu);
    docs->byPath[doc->first] = std::move(doc->second);
    answerControl(res);
  });
  realm.http.Delete("/_documents", [docs](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(docs->mu);
    if (req.has_param("path")) docs->byPath.erase(req.get_param_value("path"));
    else docs->byPath.clear();
    answerControl(res);
  });
  return {};
}

}  // namespace

Service documentsService() {
  return {"documents", "documents set by POST /_documents or --document URLPATH=FILE (win over all)",
          {"document"}, startDocuments};
}

}  // namespace korval::devrealm
