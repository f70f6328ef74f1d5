// Small text helpers shared by every subsystem: trimming, case, Go-style quoting and the
// human forms of sizes, durations, rates and counts shown to the player.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korval {

std::string trimSpace(std::string_view s);
std::string toLower(std::string_view s);
std::string toUpperAscii(std::string_view s);  // only a-z change
bool equalFold(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

// Double-quoted with Go's escapes (\n, \t, \", \\, \xNN for bad UTF-8, \u for controls).
std::string quote(std::string_view s);

std::string humanBytes(int64_t n);                       // 512 B, 1.5 MB, 1024.0 TB
std::string humanDuration(std::chrono::nanoseconds d);   // 300ms, 45s, 2m5s, 1h0m0s
std::string humanRate(double bytesPerSecond);            // "", 512.0 B/s, 1.5 MB/s
std::string countOf(int64_t n, std::string_view noun);   // 1 file, 0 files

std::string hexLower(const unsigned char* data, size_t len);
std::string hexLower(std::string_view bytes);

}  // namespace korval
