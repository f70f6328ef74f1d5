/*
 * The readMember overloads share one path: memberOf finds the value, the type is tested, and only
 * a matching value is written to out. A failed read therefore leaves the caller's field as it was,
 * and the error text names both the type found and the type wanted.
 */
#include "updates/json_members.h"

#include <fmt/format.h>

#include <limits>

namespace korval {

namespace {
// The member, or null when absent or null.
const json* memberOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// "an object", "a number", "null": what a value is, for error texts.
std::string kindOf(const json& value) {
  std::string type = value.type_name();
  if (value.is_null()) return type;
  // The article follows the first letter, giving "an array" and "an object" but "a string"; null
  // has returned above without one.
  return (type.front() == 'a' || type.front() == 'o' ? "an " : "a ") + type;
}

std::unexpected<Error> wrongType(const char* key, const json& value, const char* expected) {
  return fail(fmt::format("\"{}\" is {}, not {}", key, kindOf(value), expected));
}
}  // namespace

Status readMember(const json& obj, const char* key, std::string& out) {
  const json* v = memberOf(obj, key);
  if (!v) return {};
  if (!v->is_string()) return wrongType(key, *v, "text");
  out = v->get<std::string>();
  return {};
}

Status readMember(const json& obj, const char* key, int64_t& out) {
  const json* v = memberOf(obj, key);
  if (!v) return {};
  // The JSON parser stores non-negative integers as unsigned, so 5 takes this branch and -5 the
  // one below. Without the range test, 9223372036854775808 would turn negative in the cast.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return fail(fmt::format("\"{}\" is out of range", key));
    out = int64_t(v->get<uint64_t>());
    return {};
  }
  if (!v->is_number_integer()) return wrongType(key, *v, "an integer");
  out = v->get<int64_t>();
  return {};
}

Status readMember(const json& obj, const char* key, bool& out) {
  const json* v = memberOf(obj, key);
  if (!v) return {};
  if (!v->is_boolean()) return wrongType(key, *v, "true or false");
  out = v->get<bool>();
  return {};
}

Status requireObject(const json& obj, std::string_view what) {
  if (obj.is_object()) return {};
  return fail(fmt::format("{} is {}, not an object", what, kindOf(obj)));
}

}  // namespace korval
