// Typed reads of the members of a published JSON document (pack index, renderer catalogue).
// Keys are matched without regard to letter case (the last of several spellings wins), an
// absent member or a null leaves the field as it was, and a member of the wrong type is an
// error naming its place: "packs[2].size: expected an integer".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace korval {

const json* memberFold(const json& obj, std::string_view key);

// where is the object's place in the document ("" for the top level).
Status readTextMember(const json& obj, std::string_view key, std::string_view where,
                      std::string& out);
Status readIntMember(const json& obj, std::string_view key, std::string_view where, int64_t& out);

// "where.key", or key alone at the top level.
std::string memberPlace(std::string_view where, std::string_view key);

}  // namespace korval
