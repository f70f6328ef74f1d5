// Command-line options of the launcher.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace korval {

struct Options {
  static constexpr double kSavedLimit = -1;  // -limit-rate not given: the saved setting holds
  int port = 7788;
  bool noBrowser = false;
  bool browser = false;
  bool sync = false;
  bool repair = false;
  double limitRate = kSavedLimit;  // with sync: MB/s, 0 for none
  bool version = false;
  bool noUpdate = false;
  std::string elevatedOp;
  bool help = false;  // -h / -help
};

// Parses argv[1..]; stops at the first argument that is not an option.
Result<Options> parseOptions(const std::vector<std::string>& args);
// The option list with help texts and defaults, for -help and command-line errors.
std::string optionUsage();

}  // namespace korval
