/*
 * Keeps a bounded list of request records in memory behind one mutex, hands out copies of them and
 * turns them into JSON.
 */
#include "request_log.h"

namespace korval::devrealm {

int64_t RequestLog::add(RequestRecord record) {
  std::lock_guard lock(mu_);
  record.id = nextId_++;
  if (records_.size() >= kLimit) records_.pop_front();
  records_.push_back(std::move(record));
  return records_.back().id;
}

void RequestLog::addSent(int64_t id, int64_t bytes) {
  std::lock_guard lock(mu_);
  // Ids are consecutive, so the record sits at a known distance from the back.
  if (records_.empty()) return;
  // With ids 5 to 9 held, id 7 gives index 2; an id already dropped gives a negative index and is
  // ignored.
  int64_t index = id - records_.front().id;
  if (index >= 0 && index < int64_t(records_.size())) records_[size_t(index)].sent += bytes;
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  // nextId_ keeps counting, so a transfer still running from before the clear cannot add its bytes
  // to a newer record.
  records_.clear();
}

std::vector<RequestRecord> RequestLog::list(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<RequestRecord> out;
  for (const auto& r : records_)
    if (path.empty() || r.path == path) out.push_back(r);
  return out;
}

ordered_json requestToJSON(const RequestRecord& r) {
  ordered_json out;
  out["id"] = r.id;
  out["method"] = r.method;
  out["path"] = r.path;
  out["range"] = r.range;
  out["if_range"] = r.ifRange;
  out["status"] = r.status;
  out["content_range"] = r.contentRange;
  out["length"] = r.length;
  out["sent"] = r.sent;
  out["faults"] = r.faults;
  return out;
}

}  // namespace korval::devrealm
