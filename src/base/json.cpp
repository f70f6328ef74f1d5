/*
 * Wraps nlohmann's parser and writer so that malformed text comes back as a failed Result and
 * lookups of the wrong type as nullopt, in place of exceptions.
 */
#include "base/json.h"

namespace korval {

namespace {
// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is the useful part.
std::string parseMessage(const std::exception& e) {
  std::string what = e.what();
  if (what.starts_with("[json.exception.")) {
    // Skips the two characters of "] " as well; a message without that mark is kept whole.
    auto end = what.find("] ");
    if (end != std::string::npos) what = what.substr(end + 2);
  }
  return what;
}

template <class J>
Result<J> parseAs(std::string_view text) {
  try {
    return J::parse(text);
  } catch (const std::exception& e) {
    return fail(parseMessage(e));
  }
}
}  // namespace

Result<json> parseJSON(std::string_view text) { return parseAs<json>(text); }
Result<ordered_json> parseOrderedJSON(std::string_view text) { return parseAs<ordered_json>(text); }

std::optional<std::string> jsonString(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> jsonInt(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  // The stored type decides, without conversion: 3 is accepted, while 3.0 and "3" yield nullopt.
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

std::optional<bool> jsonBool(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string dumpJSON(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

std::string dumpJSON(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace korval
