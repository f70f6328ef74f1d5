// The published progress of the Downloader: what the page polls once a second through the
// state endpoint, and what the headless -sync loop prints.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace korval {

struct Progress {
  bool active = false;      // a chain or seed copy is running
  std::string phase;        // the current phase text
  std::string file;         // manifest path of the file a worker started most recently
  int64_t filesDone = 0;    // planning: index of the entry being checked; downloading: files finished
  int64_t filesTotal = 0;   // planning: manifest entries; downloading: files to fetch
  int64_t bytesDone = 0;    // bytes received in this leg, less those of failed attempts
  int64_t bytesTotal = 0;   // the leg's plan total
  double speedBps = 0;      // average rate of this leg's download
  std::string err;          // failure text of the last chain
  bool done = false;        // the last chain finished successfully
  double currentPct = 0;    // planning: share of entries checked; downloading: share of bytes

  // The "progress" member of the state reply; "error" is left out when empty.
  ordered_json toJSON() const;
};

}  // namespace korval
