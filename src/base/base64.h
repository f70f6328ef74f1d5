// Standard base64 (RFC 4648, with padding), as used for secrets kept in text files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korval {

std::string base64Encode(std::string_view bytes);
// Strict: only the canonical padded form of the standard alphabet decodes; anything else
// (whitespace, missing padding, stray characters) gives nullopt.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace korval
