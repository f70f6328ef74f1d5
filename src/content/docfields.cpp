/*
 * Finds JSON members by name without regard to case and copies text and integers into the caller's
 * fields. Both readers write out only after the type check passes, so a default set beforehand
 * survives an absent member, a null and an error.
 */
#include "content/docfields.h"

#include <limits>

#include "base/text.h"

namespace korval {

// The result points into obj and is valid only while obj lives unchanged. A non-object gives null,
// which the readers treat as an absent member.
const json* memberFold(const json& obj, std::string_view key) {
  const json* found = nullptr;
  if (!obj.is_object()) return found;
  for (const auto& [k, v] : obj.items())
    if (equalFold(k, key)) found = &v;
  return found;
}

std::string memberPlace(std::string_view where, std::string_view key) {
  return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

Status readTextMember(const json& obj, std::string_view key, std::string_view where,
                      std::string& out) {
  const json* v = memberFold(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(memberPlace(where, key) + ": expected a string");
  out = v->get<std::string>();
  return {};
}

Status readIntMember(const json& obj, std::string_view key, std::string_view where, int64_t& out) {
  const json* v = memberFold(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_number_integer()) return fail(memberPlace(where, key) + ": expected an integer");
  // 9223372036854775808 fits uint64_t but would turn negative as int64_t, so it is refused before
  // the conversion.
  if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return fail(memberPlace(where, key) + ": expected a 64-bit integer");
  out = v->get<int64_t>();
  return {};
}

}  // namespace korval
