// The sign-in session: for the life of the process, whether the realm accepted the configured
// account and password at the last check. Signing in keeps no connection and no token: it is
// one credential check whose verdict is stored here. Signing out clears the verdict and
// forgets the password.
#pragma once

#include <mutex>
#include <string>

#include "account/srp.h"
#include "config/config.h"

namespace korval {

// The sign-in record, one per server object. The lock is held only while the three fields
// are copied, never during a network check.
class AuthState {
 public:
  struct Record {
    bool in = false;      // the realm accepted the credentials at the last check
    std::string account;  // as configured: trimmed, in the case the player typed
    std::string note;     // the check's message when the realm could not be asked at all
  };

  Record snapshot() const;
  void set(bool in, std::string account, std::string note);

 private:
  mutable std::mutex mu_;
  Record record_;
};

// One check of the configured credentials (the body of /api/signin). Without an account or a
// password it answers ok false, reachable false and "Enter an account name and password
// first.", and changes nothing.
AuthResult signIn(Config& cfg, AuthState& auth);
// Clears the record, forgets the password, saves the configuration and rewrites an existing
// Config.wtf without credentials (the body of /api/signout); fails when the configuration
// cannot be saved.
Status signOut(Config& cfg, AuthState& auth);
// The start-up check: like signIn, but a refusal leaves the record untouched so the page asks
// for a sign-in without a note. Blocks; run it on a background thread. Without saved
// credentials nothing is tried and the result is empty.
AuthResult resumeSession(Config& cfg, AuthState& auth);


}  // namespace korval
