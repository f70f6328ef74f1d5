// The request and reply types every part of the server shares: one API request that passed the
// guards, the reply a handler fills in, the reply helpers, and the body limits. The HTTP library
// stays behind the listener: a handler never sees it, and a route can be called without a socket.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace korval {

// Request bodies are read through a limit: small bodies for actions, a larger one for the
// settings and the file and add-on selections.
inline constexpr size_t kSmallBodyLimit = 64u << 10;
inline constexpr size_t kLargeBodyLimit = 1u << 20;

// One request that passed the guards, with its body read through the route's limit.
struct ApiRequest {
  std::string body;
};

// What a handler answers; the listener writes it to the connection.
struct Reply {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  void setContent(std::string content, std::string_view type) {
    body = std::move(content);
    contentType = type;
  }
  // Replaces an earlier value of the same header.
  void setHeader(std::string_view name, std::string_view value);
};

// Status 200, "application/json", the value and one line break; <, > and & inside text are
// written as \u003c, \u003e and \u0026 so a reply can never be read as markup.
void writeJSON(Reply& res, const ordered_json& value);
void writeJSON(Reply& res, const json& value);
std::string encodeJSON(const ordered_json& value);
// A plain-text error reply: the message and one line break.
void writeError(Reply& res, int status, std::string_view message);
// {"ok": true} / {"ok": false, "error": message}.
void writeOK(Reply& res);
void writeRefusal(Reply& res, std::string_view message);
// {"ok": true} for a success, {"ok": false, "error": text} for a failure.
template <class T>
void writeOutcome(Reply& res, const std::expected<T, Error>& outcome) {
  if (outcome) return writeOK(res);
  writeRefusal(res, outcome.error().text());
}

// Decodes a JSON object body; on failure answers 400 "bad JSON: <message>" and returns nothing.
std::optional<json> decodeObject(const ApiRequest& req, Reply& res);

}  // namespace korval
