// The published progress of the Downloader: what the page polls once a second through the
// state endpoint, and what the headless -sync loop prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace korval {

struct Progress {
  bool active = false;      // a chain or seed copy is running
  std::string phase;        // the current phase text
  std::string file;         // manifest path of the file a worker started most recently
  int64_t filesDone = 0;    // planning: index of the entry being checked; downloading: files finished
  int64_t filesTotal = 0;   // planning: manifest entries; downloading: files to fetch
  // downloading: bytes of the leg's files in place so far, received in this leg (less those
  // of failed attempts) or already on disk in a part an earlier run left; a repair's check:
  // bytes hashed
  int64_t bytesDone = 0;
  int64_t bytesTotal = 0;   // the leg's plan total; a repair's check: the bytes to hash
  double speedBps = 0;      // average rate of this leg's download, of bytes received only
  std::string err;          // failure text of the last chain
  bool done = false;        // the last chain finished successfully
  double currentPct = 0;    // planning: share of entries (a repair: of bytes) checked; downloading: share of bytes
  std::vector<std::string> activeFiles;  // downloading: the files being fetched, in the order they started
  std::optional<double> etaSeconds;      // time left at the recent rate; none while that says nothing
  std::string eta;                       // the same for people ("about 2m5s left"), or ""
  int64_t limitBps = 0;                  // the download speed limit in force, bytes per second; 0: none
  // A chain that failed or was cancelled while downloading: the files it planned and did not
  // put into place, still missing or wrong in the folder. 0 otherwise.
  int64_t filesLeft = 0;

  // The "progress" member of the state reply; "error" is left out when empty.
  ordered_json toJSON() const;
};

}  // namespace korval
