// JSON everywhere is nlohmann's; ordered_json where key order is part of the format.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "base/error.h"

namespace korval {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Parses text; the error carries the parser's message (without nlohmann's prefix noise).
Result<json> parseJSON(std::string_view text);
Result<ordered_json> parseOrderedJSON(std::string_view text);

// Typed lookups that tolerate a missing key or a wrong type: they yield nullopt.
std::optional<std::string> jsonString(const json& obj, const char* key);
std::optional<int64_t> jsonInt(const json& obj, const char* key);
std::optional<bool> jsonBool(const json& obj, const char* key);

// Dumps with two-space indentation (indent=-1 for compact); invalid UTF-8 is replaced.
std::string dumpJSON(const ordered_json& value, int indent = 2);
std::string dumpJSON(const json& value, int indent = 2);

}  // namespace korval
