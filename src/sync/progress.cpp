/*
 * Turns the progress record into the JSON object of the state reply, its keys in the order they
 * are assigned here.
 */
#include "sync/progress.h"

namespace korval {

ordered_json Progress::toJSON() const {
  ordered_json j;
  j["active"] = active;
  j["phase"] = phase;
  j["file"] = file;
  j["files_done"] = filesDone;
  j["files_total"] = filesTotal;
  j["bytes_done"] = bytesDone;
  j["bytes_total"] = bytesTotal;
  j["speed_bps"] = speedBps;
  if (!err.empty()) j["error"] = err;
  j["done"] = done;
  j["current_pct"] = currentPct;
  j["active_files"] = activeFiles;
  // Null says that there is no estimate, which a 0 would hide.
  j["eta_seconds"] = etaSeconds ? ordered_json(*etaSeconds) : ordered_json(nullptr);
  j["eta_text"] = eta;
  j["limit_bps"] = limitBps;
  j["files_left"] = filesLeft;
  return j;
}

}  // namespace korval
