// Folder inspection behind POST /api/inspect: whether a folder the player points at holds a
// usable client, which locales it has, how big it is, and whether the launcher may write there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace korval {

class Config;

struct ClientInfo {
  std::string path;  // absolute when it can be made so
  bool isClient = false;
  std::vector<std::string> locales;
  int64_t bytes = 0;  // whole tree, only for a client
  int64_t files = 0;
  std::string reason;  // why the folder is not usable
  bool writable = false;
  std::string writeReason;
  bool empty = false;  // an empty folder, or one not created yet: a fine place for a new install
};

// {"path", "is_client", "locales" (null when none), "bytes", "files", "reason"?, "writable",
// "write_reason"?, "empty"}
ordered_json clientInfoJSON(const ClientInfo& info);

ClientInfo inspectClient(std::string_view path);

// The body of POST /api/inspect ({"path": text}; an empty path means the configured client
// folder) to its reply. An error is a malformed body; its text is the 400 answer.
Result<ordered_json> inspectRequest(const Config& cfg, std::string_view body);

}  // namespace korval
