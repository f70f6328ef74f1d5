// The embedded page assets under /static/: content type by extension, a content-derived
// ETag, conditional requests (If-None-Match before If-Modified-Since) and single byte ranges
// (with If-Range), the way a standard static file server answers them.
#include <fmt/format.h>
#include <openssl/sha.h>

#include <chrono>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>

#include "server/embedded.h"
#include "base/text.h"
#include "server/http.h"
#include "server/page.h"

namespace korval {

namespace {

struct Asset {
  std::string_view data;
  std::string etag;
  std::string contentType;
};

std::string contentTypeFor(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".css", "text/css; charset=utf-8"},     {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},          {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},               {".woff", "font/woff"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                {".webp", "image/webp"},
      {".svg", "image/svg+xml"},              {".ico", "image/x-icon"},
  };
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    auto it = types.find(toLower(path.substr(dot)));
    if (it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

std::string etagFor(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return "\"" + hexLower(digest, 16) + "\"";
}

const std::map<std::string, Asset, std::less<>>& assets() {
  static const auto table = [] {
    std::map<std::string, Asset, std::less<>> t;
    for (const auto& f : embeddedUiFiles())
      t.emplace(std::string(f.path), Asset{f.data, etagFor(f.data), contentTypeFor(f.path)});
    return t;
  }();
  return table;
}

// The assets cannot change while the process runs, so the start of the process is their
// modification time: a browser's copy from an earlier run is always revalidated in full.
std::chrono::system_clock::time_point startTime() {
  static const auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return t;
}

std::string httpDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> parseHttpDate(const std::string& text) {
  // The three formats HTTP/1.1 allows a sender to use.
  // Parsed with the C++ library's own reader (the same on every platform) in the C locale,
  // and taken as UTC through the calendar rather than the C library's time zone.
  using namespace std::chrono;
  for (const char* fmt : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    std::tm tm{};
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::get_time(&tm, fmt);
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) continue;
    year_month_day date{year{tm.tm_year + 1900}, month{unsigned(tm.tm_mon + 1)}, day{unsigned(tm.tm_mday)}};
    if (!date.ok()) continue;
    return sys_days{date} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
  }
  return std::nullopt;
}

// If-None-Match: a list of entity tags or "*", compared weakly.
bool etagListMatches(std::string_view header, std::string_view etag) {
  for (auto& item : split(header, ',')) {
    std::string tag = trimSpace(item);
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag = tag.substr(2);
    if (tag == etag) return true;
  }
  return false;
}

bool notModified(const httplib::Request& req, const Asset& a) {
  if (req.has_header("If-None-Match"))
    return etagListMatches(req.get_header_value("If-None-Match"), a.etag);
  if (req.has_header("If-Modified-Since")) {
    auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
    return since && startTime() <= *since;
  }
  return false;
}

// If-Range: the range applies only while the client's copy is this very representation.
bool rangeStillValid(const httplib::Request& req, const Asset& a) {
  if (!req.has_header("If-Range")) return true;
  std::string v = trimSpace(req.get_header_value("If-Range"));
  if (v.starts_with("\"")) return v == a.etag;
  auto date = parseHttpDate(v);
  return date && *date == startTime();
}

struct ByteRange {
  size_t first = 0, length = 0;
};

enum class RangeResult { None, One, Unsatisfiable };

// One "bytes=" range of a file of the given size. Several ranges are answered with the whole
// file, which HTTP allows and which no client of this page needs otherwise.
RangeResult parseRange(std::string_view header, size_t size, ByteRange& out) {
  std::string h = trimSpace(header);
  if (!h.starts_with("bytes=")) return RangeResult::None;
  auto specs = split(std::string_view(h).substr(6), ',');
  if (specs.size() != 1) return RangeResult::None;
  std::string spec = trimSpace(specs[0]);
  auto dash = spec.find('-');
  if (dash == std::string::npos) return RangeResult::None;
  std::string a = trimSpace(spec.substr(0, dash)), b = trimSpace(spec.substr(dash + 1));
  auto number = [](const std::string& s, size_t& v) {
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos)
      return false;
    v = std::stoull(s);
    return true;
  };
  size_t first = 0, last = 0;
  if (a.empty()) {  // suffix: the last N bytes
    size_t n = 0;
    if (!number(b, n)) return RangeResult::None;
    if (n == 0 || size == 0) return RangeResult::Unsatisfiable;
    n = std::min(n, size);
    out = {size - n, n};
    return RangeResult::One;
  }
  if (!number(a, first)) return RangeResult::None;
  if (b.empty()) {
    last = size ? size - 1 : 0;
  } else if (!number(b, last) || last < first) {
    return RangeResult::None;
  }
  if (first >= size) return RangeResult::Unsatisfiable;
  last = std::min(last, size - 1);
  out = {first, last - first + 1};
  return RangeResult::One;
}

}  // namespace

void serveStatic(const httplib::Request& req, Reply& res) {
  // httplib would apply the Range header a second time to whatever this answers.
  const_cast<httplib::Request&>(req).ranges.clear();
  if (req.method != "GET" && req.method != "HEAD") {
    writeError(res, 405, "GET only");
    res.setHeader("Allow", "GET, HEAD");
    return;
  }
  std::string_view name = std::string_view(req.path).substr(std::string_view("/static/").size());
  auto it = assets().find(name);
  if (name.empty() || it == assets().end()) return writeError(res, 404, "404 page not found");
  const Asset& a = it->second;

  res.setHeader("ETag", a.etag);
  res.setHeader("Last-Modified", httpDate(startTime()));
  res.setHeader("Cache-Control", "no-cache");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setHeader("Accept-Ranges", "bytes");
  if (notModified(req, a)) {
    res.status = 304;
    return;
  }
  ByteRange range;
  auto kind = req.has_header("Range") && rangeStillValid(req, a)
                  ? parseRange(req.get_header_value("Range"), a.data.size(), range)
                  : RangeResult::None;
  if (kind == RangeResult::Unsatisfiable) {
    res.setHeader("Content-Range", fmt::format("bytes */{}", a.data.size()));
    return writeError(res, 416, "requested range not satisfiable");
  }
  if (kind == RangeResult::One) {
    res.status = 206;
    res.setHeader("Content-Range", fmt::format("bytes {}-{}/{}", range.first,
                                                range.first + range.length - 1, a.data.size()));
    res.setContent(std::string(a.data.substr(range.first, range.length)), a.contentType);
    return;
  }
  res.status = 200;
  res.setContent(std::string(a.data), a.contentType);
}

}  // namespace korval
