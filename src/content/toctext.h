// The bytes of an add-on's TOC file as UTF-8 text. Add-on authors save TOC files in whatever
// their editor used: UTF-8 with or without a byte-order mark, UTF-16 with one, or a Windows
// code page. Header lines are read from the decoded text, so a mark before "## Title" does
// not hide the title and an umlaut saved as one byte still shows as an umlaut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korval {

// A TOC is a few lines of headers and a file list; anything past this is not read.
inline constexpr size_t kTOCLimit = 256u << 10;

// The first kTOCLimit bytes (cut at the last whole line) decoded to UTF-8: a UTF-8 mark is
// dropped, UTF-16 with a mark is converted, text that is not valid UTF-8 is taken as
// Windows-1252. Never fails.
std::string tocText(std::string_view bytes);

}  // namespace korval
