// The push service's event stream (server-sent events). The launcher reads only "data:" lines;
// each carries one JSON object:
//
//   data: {"event": "open"}                                     the subscription is live
//   data: {"event": "manifest"}  or  {"event": "launcher"}      a publication
//   data: {"event": "message", "message": "{\"event\":\"launcher\"}"}
//                                                               a publication, wrapped as text
//   data: {"event": "keepalive"}                                anything else: no publication
//
// Event names, ids, comments and blank lines are ignored.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

inline constexpr size_t kPushLineLimit = 65536;

struct PushPayload {
  std::string event;         // "" when the payload names none
  bool publication = false;  // a new client manifest or launcher build was published
};

// The payload of a "data:" line, trimmed; nullopt when it is not a JSON object or its event is
// not text.
std::optional<PushPayload> readPushPayload(std::string_view payload);

// True for a payload announcing a publication: event "manifest" or "launcher", or event
// "message" whose message is a JSON object with such an event.
bool isManifestEvent(std::string_view payload);

// The payload of a stream line: the text after "data:", trimmed; nullopt for other lines.
std::optional<std::string> dataLinePayload(std::string_view line);

// Cuts a byte stream into lines ("\n", with an optional "\r" before it).
class LineSplitter {
 public:
  using OnLine = std::function<void(std::string_view line)>;
  explicit LineSplitter(size_t limit = kPushLineLimit) : limit_(limit) {}

  // Calls onLine for every line completed by data; a line longer than the limit is an error.
  Status feed(std::string_view data, const OnLine& onLine);
  // At the end of the stream: the last line, when it had no line end.
  void finish(const OnLine& onLine);

 private:
  size_t limit_;
  std::string partial_;
};

}  // namespace korval
