// What the server was asked: one record per request to a served document or file, so tests
// can prove, for example, that a resumed download asked only for the missing spans.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

namespace korval::devrealm {

struct RequestRecord {
  int64_t id = 0;
  std::string method;
  std::string path;
  std::string range;          // the Range header as sent, "" when none
  std::string ifRange;        // the If-Range header as sent
  int status = 0;
  std::string contentRange;   // as answered, "" when none
  int64_t length = 0;         // body bytes promised (Content-Length)
  int64_t sent = 0;           // body bytes actually written so far
  std::vector<std::string> faults;  // kinds of the faults that fired
};

class RequestLog {
 public:
  int64_t add(RequestRecord record);  // returns the record's id
  void addSent(int64_t id, int64_t bytes);
  void clear();
  // Oldest first; only the records for path when it is not empty.
  std::vector<RequestRecord> list(const std::string& path = "") const;

 private:
  static constexpr size_t kLimit = 100'000;
  mutable std::mutex mu_;
  std::deque<RequestRecord> records_;
  int64_t nextId_ = 1;
};

ordered_json requestToJSON(const RequestRecord& record);

}  // namespace korval::devrealm
