// Serving one body (a file or bytes in memory) the way a download server does: ETag,
// Last-Modified, HEAD, a single byte range with an exact Content-Range, If-Range, 416 for a
// range past the end, and every injected fault of the realm's fault table.
#pragma once

#include <httplib.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "realm.h"

namespace korval::devrealm {

struct Body {
  int64_t size = 0;
  std::string etag;          // quoted, strong
  std::string lastModified;  // HTTP date
  std::string contentType = "application/octet-stream";
  // Reads len bytes at offset; false when they cannot be read.
  std::function<bool(int64_t offset, char* out, size_t len)> read;
};

// A file streamed from disk in blocks (never read whole).
Result<std::shared_ptr<const Body>> fileBody(const std::filesystem::path& path);
std::shared_ptr<const Body> memoryBody(std::string bytes, std::string contentType, std::time_t modified);

// Answers req from body (GET or HEAD), logging it in the realm's request log.
void serveBody(Realm& realm, const httplib::Request& req, httplib::Response& res,
               std::shared_ptr<const Body> body);
// The file at the decoded request path relative below dir, or 404 for a path that is empty,
// absolute, names a hidden entry, climbs out with ".." or is no regular file.
void serveFileBelow(Realm& realm, const std::filesystem::path& dir, const std::string& relative,
                    const httplib::Request& req, httplib::Response& res);
// A short non-body answer (404, an injected status, a control reply), logged as well.
void servePlain(Realm& realm, const httplib::Request& req, httplib::Response& res, int status,
                const std::string& text, const std::string& contentType = "text/plain");

// Whether a published folder is still to be filled (a service writes its sample there first).
bool emptyOrMissing(const std::filesystem::path& dir);

// A control request's answer: {"ok":true}, or 500 with the error's text.
void answerControl(httplib::Response& res, const Status& outcome = {});

std::string httpDate(std::time_t t);

// The Range header of a request for a body of `size` bytes.
struct RangeRequest {
  enum Kind { None, Span, Unsatisfiable } kind = None;  // None: serve the whole body
  int64_t first = 0, last = 0;
};
RangeRequest parseRangeHeader(const std::string& header, int64_t size);

}  // namespace korval::devrealm
