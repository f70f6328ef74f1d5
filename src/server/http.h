// The request and reply types every part of the server shares: one API request that passed the
// guards, the reply helpers, and the body limits.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace korval {

// Request bodies are read through a limit: small bodies for actions, a larger one for the
// settings and the file and add-on selections.
inline constexpr size_t kSmallBodyLimit = 64u << 10;
inline constexpr size_t kLargeBodyLimit = 1u << 20;

// One request that passed the guards, with its body read through the route's limit.
struct ApiRequest {
  const httplib::Request& http;
  std::string body;
};

// Status 200, "application/json", the value and one line break; <, > and & inside text are
// written as \u003c, \u003e and \u0026 so a reply can never be read as markup.
void writeJSON(httplib::Response& res, const ordered_json& value);
void writeJSON(httplib::Response& res, const json& value);
std::string encodeJSON(const ordered_json& value);
// A plain-text error reply: the message and one line break.
void writeError(httplib::Response& res, int status, std::string_view message);
// {"ok": true} / {"ok": false, "error": message}.
void writeOK(httplib::Response& res);
void writeRefusal(httplib::Response& res, std::string_view message);
// {"ok": true} for a success, {"ok": false, "error": text} for a failure.
template <class T>
void writeOutcome(httplib::Response& res, const std::expected<T, Error>& outcome) {
  if (outcome) return writeOK(res);
  writeRefusal(res, outcome.error().text());
}

// Decodes a JSON object body; on failure answers 400 "bad JSON: <message>" and returns nothing.
std::optional<json> decodeObject(const ApiRequest& req, httplib::Response& res);

}  // namespace korval
