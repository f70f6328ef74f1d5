// The page: the embedded template with the API token and the version stamped in, never cached
// (the token is new in every run).
#include <fmt/format.h>

#include "build_settings.h"
#include "server/embedded.h"
#include "base/text.h"
#include "server/http.h"
#include "server/page.h"

namespace korval {

namespace {

constexpr std::string_view kTokenPlaceholder = "{{.Token}}";
constexpr std::string_view kVersionPlaceholder = "{{.Version}}";

std::string escapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string_view> embeddedFile(std::string_view path) {
  for (const auto& f : embeddedUiFiles())
    if (f.path == path) return f.data;
  return std::nullopt;
}

// Security headers of the page: it loads only its own assets and may not be framed by
// another page (a framed launcher could be clicked through from a foreign site).
void setPageHeaders(Reply& res) {
  res.setHeader("Cache-Control", "no-store");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setHeader("X-Frame-Options", "DENY");
  res.setHeader("Referrer-Policy", "no-referrer");
  res.setHeader("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; style-src 'self'; "
                 "script-src 'self'; font-src 'self'; connect-src 'self'; "
                 "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

}  // namespace

Result<std::string> renderIndex(std::string_view tmpl, std::string_view token,
                                std::string_view version) {
  std::string out;
  size_t pos = 0;
  int tokens = 0, versions = 0;
  while (true) {
    size_t open = tmpl.find("{{", pos);
    out += tmpl.substr(pos, open - pos);
    if (open == std::string_view::npos) break;
    std::string_view rest = tmpl.substr(open);
    if (rest.starts_with(kTokenPlaceholder)) {
      out += escapeHTML(token);
      pos = open + kTokenPlaceholder.size();
      ++tokens;
    } else if (rest.starts_with(kVersionPlaceholder)) {
      out += escapeHTML(version);
      pos = open + kVersionPlaceholder.size();
      ++versions;
    } else {
      size_t close = rest.find("}}");
      return fail("template index.html: unexpected placeholder " +
                  quote(rest.substr(0, close == std::string_view::npos ? 20 : close + 2)));
    }
  }
  if (tokens != 1 || versions != 1)
    return fail(fmt::format("template index.html: expected one {} and one {}, found {} and {}",
                            kTokenPlaceholder, kVersionPlaceholder, tokens, versions));
  return out;
}

void handleIndex(std::string_view token, const httplib::Request& req, Reply& res) {
  if (req.path != "/") return writeError(res, 404, "404 page not found");
  if (req.method != "GET" && req.method != "HEAD") {
    writeError(res, 405, "GET only");
    res.setHeader("Allow", "GET");
    return;
  }
  auto tmpl = embeddedFile("index.html");
  if (!tmpl) return writeError(res, 500, "template index.html is not embedded in this build");
  auto page = renderIndex(*tmpl, token, build::kVersion);
  if (!page) return writeError(res, 500, page.error().text());
  setPageHeaders(res);
  res.status = 200;
  res.setContent(*page, "text/html; charset=utf-8");
}

}  // namespace korval
