// Command-line options of the launcher.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace korval {

struct Options {
  int port = 7788;
  bool noBrowser = false;
  bool browser = false;
  bool sync = false;
  bool repair = false;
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
