// One HTTP exchange with everything a server test looks at, including what arrived before a
// transfer failed (a dropped connection still has a status line and some body).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http.h"

namespace korval::testkit {

struct Exchange {
  long status = 0;
  http::Headers headers;
  std::string body;
  std::optional<Error> error;  // the transfer failed (after the head, when status is set)
  std::chrono::steady_clock::duration elapsed{};
};

Exchange exchange(const std::string& url, std::vector<std::pair<std::string, std::string>> headers = {},
                  const std::string& method = "GET");

// The published client's largest archive, the file the transfer tests ask for.
constexpr const char* kArchive = "Data/common.MPQ";

// Bytes first..last (inclusive) of a file, or the whole file.
std::string fileSlice(const std::filesystem::path& path, int64_t first = 0, int64_t last = -1);

}  // namespace korval::testkit
