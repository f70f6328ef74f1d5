// Injected server faults. A rule names a kind, optionally one request path (exact, as sent:
// "/downloads/Data/common.MPQ"; empty means every path), a value, how many requests it may
// still spoil, and the smallest requested length it cares about (so a 1-byte range probe can
// pass untouched while the real transfers fail). A rule "fires" only where it changes the
// reply (a drop after 1 MiB does not fire on a 1-byte reply), and each firing uses one of its
// times; spent rules disappear.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace korval::devrealm {

enum class FaultKind {
  NoRanges,             // ignore Range: 200 with the whole body
  WrongContentRange,    // 206 for a range shifted by value bytes (default 1), labelled as such
  MissingContentRange,  // 206 without a Content-Range header
  ContentRange,         // 206 with text as the Content-Range header, body as requested
  ShortRange,           // 206 capped at value bytes, with the honest shorter Content-Range
  DropAfter,            // close the connection after value body bytes
  Stall,                // stop sending for value seconds after `after` body bytes
  Status,               // answer with status value and a short text body
  Corrupt,              // flip the byte at file offset value when the reply carries it
  Rate,                 // cap the reply at value bytes per second
  Overrun,              // after the promised body send value bytes more (0: without end), unframed
};

struct FaultRule {
  int64_t id = 0;
  FaultKind kind = FaultKind::Status;
  std::string path;
  int64_t value = 0;
  int64_t after = 0;
  std::string text;
  int64_t times = 0;      // requests it may still spoil; 0 = every request
  int64_t minLength = 0;  // fires only when the requested length is at least this
};

std::string faultKindName(FaultKind kind);
Result<FaultKind> parseFaultKind(const std::string& name);

// "kind[=value][,path=P][,times=N][,after=N][,min_length=N][,text=T]", as given on the
// command line; for content_range the value is the header text.
Result<FaultRule> parseFaultSpec(const std::string& spec);
// {"kind": "drop_after", "value": 1048576, "path": "...", "times": 1, ...}
Result<FaultRule> faultFromJSON(const json& value);
ordered_json faultToJSON(const FaultRule& rule);

class FaultTable {
 public:
  int64_t add(FaultRule rule);  // returns the rule's id
  void clear();
  std::vector<FaultRule> list() const;

  // The first rule of that kind for this path that accepts the reply (requested length, and
  // the extra test when given); uses one of its times.
  template <class Test>
  std::optional<FaultRule> fire(const std::string& path, FaultKind kind, int64_t requested,
                                Test&& test) {
    std::lock_guard lock(mu_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      if (it->kind != kind || (!it->path.empty() && it->path != path)) continue;
      if (requested < it->minLength || !test(*it)) continue;
      FaultRule fired = *it;
      if (it->times > 0 && --it->times == 0) rules_.erase(it);
      return fired;
    }
    return std::nullopt;
  }
  std::optional<FaultRule> fire(const std::string& path, FaultKind kind, int64_t requested) {
    return fire(path, kind, requested, [](const FaultRule&) { return true; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<FaultRule> rules_;
  int64_t nextId_ = 1;
};

}  // namespace korval::devrealm
