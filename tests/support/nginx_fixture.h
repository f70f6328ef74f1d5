// nginx serving a folder on a free loopback port, for tests of what a plain static file server
// does with ranges and rates; its scratch folder is its own, and it is stopped when the object
// goes. A program of the build machine, so POSIX-only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "support/scratch_dir.h"

namespace korval::testkit {

// True when an nginx binary is installed (tests that need it skip otherwise).
bool nginxAvailable();

struct NginxOptions {
  fs::path root;               // the folder served at "/"
  std::string limitRate;       // per-connection limit_rate ("4m"); empty = none
  int maxRanges = 1;           // max_ranges; -1 = nginx's default (no limit)
  int workers = 1;
  bool accessLog = true;       // "METHOD URI "RANGE" STATUS BYTES" lines, see accessLines()
};

class Nginx {
 public:
  static Result<std::unique_ptr<Nginx>> start(NginxOptions options);
  ~Nginx();  // SIGTERM, then SIGKILL after 5 s
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "") const;
  // The access log so far, one request per line: METHOD URI "RANGE" STATUS BODY-BYTES.
  std::vector<std::string> accessLines() const;
  fs::path errorLog() const { return scratch_->path() / "error.log"; }

 private:
  Nginx() = default;
  std::unique_ptr<ScratchDir> scratch_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace korval::testkit
