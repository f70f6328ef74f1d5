// What the page shows of the client folder that costs disk reads or a display connection to
// learn: the managed settings' catalogue with this display's modes and the installed locales,
// the values now in Config.wtf, and whether the auto-login patch is installed. Kept here and
// refreshed when they can change (start, after a sync or a client check, after a settings
// save), so the once-a-second state poll reads memory only.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/clientsettings.h"
#include "config/config.h"

namespace korval {

class ClientFacts {
 public:
  struct Values {
    std::vector<CVarSpec> cvarSpecs;
    std::map<std::string, std::string> current;  // managed settings now in Config.wtf
    bool autoLoginReady = false;
  };

  // Reads them all again.
  void refresh(const Config& cfg);
  Values get() const;

 private:
  mutable std::mutex mu_;
  Values values_;
};

}  // namespace korval
