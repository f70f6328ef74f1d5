// Linux desktop: xdg-open hands URLs and folders to the user's chosen programs.
#include <cstdlib>
#include <thread>

#include "base/desktop.h"
#include "base/log.h"
#include "base/process.h"

namespace korval {

namespace {

// Starts xdg-open and reaps it in the background so that it leaves no zombie behind.
Status startOpener(const std::string& target) {
  auto pid = startProcess({"xdg-open", target}, ProcessOptions{.quiet = true});
  if (!pid) return std::unexpected(pid.error());
  std::thread([p = *pid] { (void)waitProcess(p); }).detach();
  return {};
}

}  // namespace

void openBrowser(const std::string& url) {
  if (!startOpener(url)) logf("could not open a browser automatically — go to {}", url);
}

Status openFolder(const std::filesystem::path& dir) {
  // An absolute path can never be mistaken for one of xdg-open's own options.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(dir, ec);
  return startOpener((ec ? dir : absolute).string());
}

bool hasDisplay() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace korval
