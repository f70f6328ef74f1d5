// The test realm with its logon server: the shared devrealm fixture, started with the logon
// and world ports on a loopback address of this test's own (127.x.y.z, derived from the
// process id), because the protocol fixes the ports at 3724 and 8085.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/realm_fixture.h"
#include "support/scratch_dir.h"

namespace korval::testkit {

struct LogonRealmOptions {
  std::vector<std::string> accounts;  // "name:password"
  std::string logonFault;             // e.g. "refuse=4"; "" for none
  bool world = true;                  // serve the world port beside the logon port
  std::vector<std::string> args;      // more `devrealm serve` options
};

class LogonRealm {
 public:
  explicit LogonRealm(LogonRealmOptions options = {});  // throws when the realm cannot start

  // The loopback address of the logon and world ports: the realm list value for tests.
  const std::string& host() const { return host_; }
  testkit::DevRealm& http() { return *realm_; }

 private:
  testkit::ScratchDir published_;  // an empty client folder: only the documents matter here
  std::string host_;
  std::unique_ptr<testkit::DevRealm> realm_;
};

// What the launcher says when no logon server answers.
inline const std::string kNotAnswering =
    "The realm is not answering — it may be down, or Tailscale may not be up.";

// A loopback address where nothing listens on 3724 and 8085 right now.
std::string quietLoopbackHost(int attempt = 0);

}  // namespace korval::testkit
