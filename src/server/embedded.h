// The page's files (ui/), compiled into the executable at build time.
#pragma once

#include <string_view>
#include <vector>

namespace korval {

struct EmbeddedFile {
  std::string_view path;  // relative to ui/, "/"-separated: "index.html", "fonts/x.woff2"
  std::string_view data;
};

const std::vector<EmbeddedFile>& embeddedUiFiles();

}  // namespace korval
