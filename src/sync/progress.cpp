#include "sync/progress.h"

namespace korval {

ordered_json Progress::toJSON() const {
  ordered_json j;
  j["active"] = Active;
  j["phase"] = Phase;
  j["file"] = File;
  j["files_done"] = FilesDone;
  j["files_total"] = FilesTotal;
  j["bytes_done"] = BytesDone;
  j["bytes_total"] = BytesTotal;
  j["speed_bps"] = SpeedBps;
  if (!Err.empty()) j["error"] = Err;
  j["done"] = Done;
  j["current_pct"] = CurrentPct;
  return j;
}

}  // namespace korval
