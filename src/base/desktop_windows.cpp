// Windows desktop (not built on Linux): the shell opens URLs and folders.
//   openBrowser: "rundll32" with "url.dll,FileProtocolHandler" and the URL, not waited for;
//                on failure log "could not open a browser automatically — go to <url>".
//   openFolder:  "explorer" with the folder as its one argument, not waited for.
//   hasDisplay:  always true.
#include "base/desktop.h"
#include "base/log.h"
#include "base/process.h"

namespace korval {

void openBrowser(const std::string& url) {
  if (!startProcess({"rundll32", "url.dll,FileProtocolHandler", url}))
    logf("could not open a browser automatically — go to {}", url);
}

Status openFolder(const std::filesystem::path& dir) {
  auto pid = startProcess({"explorer", dir.string()});
  if (!pid) return std::unexpected(pid.error());
  return {};
}

bool hasDisplay() { return true; }

}  // namespace korval
