/*
 * Takes the push stream apart in two stages. LineSplitter gathers chunks of any size into whole
 * lines, and dataLinePayload and readPushPayload then turn a line into an event name and a
 * publication flag. Unreadable payloads give nullopt rather than an error; only an overlong line
 * makes feed fail.
 */
#include "updates/push_events.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"

namespace korval {

namespace {

bool isPublicationName(std::string_view event) { return event == "manifest" || event == "launcher"; }

// The event of a JSON object whose event, if present, is text.
std::optional<std::string> eventOf(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("event");
  // An empty string means a readable object that names no event, which is kept apart from nullopt
  // for an unreadable one.
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Looks one level deep only: an inner event "message" is not unwrapped again.
bool wrapsPublication(const json& doc) {
  auto message = jsonString(doc, "message");
  if (!message || message->empty()) return false;
  auto inner = parseJSON(*message);
  if (!inner) return false;
  auto event = eventOf(*inner);
  return event && isPublicationName(*event);
}

}  // namespace

std::optional<PushPayload> readPushPayload(std::string_view payload) {
  auto doc = parseJSON(payload);
  if (!doc) return std::nullopt;
  auto event = eventOf(*doc);
  if (!event) return std::nullopt;
  // Worked out before the return below moves the event's text away.
  bool publication = isPublicationName(*event) || (*event == "message" && wrapsPublication(*doc));
  return PushPayload{.event = std::move(*event), .publication = publication};
}

bool isManifestEvent(std::string_view payload) {
  auto p = readPushPayload(payload);
  return p && p->publication;
}

std::optional<std::string> dataLinePayload(std::string_view line) {
  if (!line.starts_with("data:")) return std::nullopt;
  return trimSpace(line.substr(5));
}

Status LineSplitter::feed(std::string_view data, const OnLine& onLine) {
  auto tooLong = [&] { return fail(fmt::format("push stream line is longer than {} bytes", limit_)); };
  while (!data.empty()) {
    size_t end = data.find('\n');
    // Without a line end, end is npos and the rest of the chunk is taken, so a line split over
    // several chunks grows in partial_.
    partial_.append(data.substr(0, end));
    if (end == std::string_view::npos) {
      // One more byte may still be the "\r" of the line end.
      if (partial_.size() > limit_ + 1) return tooLong();
      return {};
    }
    // The view points into partial_, so onLine may use it only during the call; partial_ is
    // cleared right after.
    std::string_view line = partial_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > limit_) return tooLong();
    onLine(line);
    partial_.clear();
    data.remove_prefix(end + 1);
  }
  return {};
}

void LineSplitter::finish(const OnLine& onLine) {
  if (partial_.empty()) return;
  std::string_view line = partial_;
  if (line.ends_with('\r')) line.remove_suffix(1);
  onLine(line);
  partial_.clear();
}

}  // namespace korval
