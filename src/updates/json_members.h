// Reading members of the published documents (news, release information) the way a typed
// decoder does: an absent member or null leaves the field as it was, a member of another type
// makes the whole document unreadable, and unknown members are ignored.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace korval {

Status readMember(const json& obj, const char* key, std::string& out);
Status readMember(const json& obj, const char* key, int64_t& out);
Status readMember(const json& obj, const char* key, bool& out);

// obj must be a JSON object; what names it in the error ("news item 3").
Status requireObject(const json& obj, std::string_view what);

}  // namespace korval
