/*
 * Fills Reply objects for the API handlers and parses request bodies. JSON replies pass through
 * encodeJSON and carry status 200, refusals included, so a refusal shows in its "ok" and "error"
 * keys; writeError sends plain text with a status of the caller's choice.
 */
#include "base/text.h"
#include "server/http.h"

namespace korval {

// Names match regardless of case, so setting "connection" after "Connection" overwrites the value
// and adds no second header.
void Reply::setHeader(std::string_view name, std::string_view value) {
  for (auto& [n, v] : headers)
    if (equalFold(n, name)) {
      v = value;
      return;
    }
  headers.emplace_back(name, value);
}

std::string encodeJSON(const ordered_json& value) {
  // Outside text values JSON never holds <, > or &, so replacing them in the whole output
  // escapes exactly the ones inside text.
  std::string out = dumpJSON(value, -1);
  std::string escaped;
  escaped.reserve(out.size() + 16);
  for (char c : out) {
    switch (c) {
      case '<': escaped += "\\u003c"; break;
      case '>': escaped += "\\u003e"; break;
      case '&': escaped += "\\u0026"; break;
      default: escaped += c;
    }
  }
  escaped += '\n';
  return escaped;
}

void writeJSON(Reply& res, const ordered_json& value) {
  res.status = 200;
  res.setContent(encodeJSON(value), "application/json");
}

void writeJSON(Reply& res, const json& value) { writeJSON(res, ordered_json(value)); }

void writeError(Reply& res, int status, std::string_view message) {
  res.status = status;
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setContent(std::string(message) + "\n", "text/plain; charset=utf-8");
}

void writeOK(Reply& res) { writeJSON(res, ordered_json{{"ok", true}}); }

void writeRefusal(Reply& res, std::string_view message) {
  ordered_json reply;
  reply["ok"] = false;
  reply["error"] = std::string(message);
  writeJSON(res, reply);
}

// On nullopt the 400 reply is already written, so the caller only has to return. A body such as
// [1] parses but is refused as well.
std::optional<json> decodeObject(const ApiRequest& req, Reply& res) {
  auto doc = parseJSON(req.body);
  if (!doc) {
    writeError(res, 400, "bad JSON: " + doc.error().text());
    return std::nullopt;
  }
  if (!doc->is_object()) {
    writeError(res, 400, "bad JSON: expected an object, found " + std::string(doc->type_name()));
    return std::nullopt;
  }
  return std::move(*doc);
}

}  // namespace korval
