#include "account/authstate.h"

#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "client/wtf_files.h"

namespace korval {

namespace {

struct Credentials {
  std::string realmlist;
  std::string account;  // trimmed, as typed
  std::string password;
};

Credentials configuredCredentials(const Config& cfg) {
  ConfigData d = cfg.snapshot();
  return {d.realmlist, trimSpace(d.account), cfg.currentPassword()};
}

}  // namespace

AuthState::Record AuthState::snapshot() const {
  std::lock_guard lock(mu_);
  return record_;
}

void AuthState::set(bool in, std::string account, std::string note) {
  std::lock_guard lock(mu_);
  record_ = {in, std::move(account), std::move(note)};
}

AuthResult signIn(Config& cfg, AuthState& auth) {
  Credentials c = configuredCredentials(cfg);
  // The page shows the message; an empty one would read as a wrong password.
  if (c.account.empty() || c.password.empty()) return {false, false, std::string(kEnterCredentials)};
  AuthResult r = verifyCredentials(c.realmlist, c.account, c.password);
  if (r.ok) {
    auth.set(true, c.account, "");
    logf("signed in as {}", c.account);
  } else if (r.reachable) {
    auth.set(false, c.account, "");
    logf("sign-in refused for {}: {}", c.account, r.message);
  } else {
    // The realm, not the password, is the trouble: keep its sentence for the page.
    auth.set(false, c.account, r.message);
    logf("sign-in for {} failed: {}", c.account, r.message);
  }
  return r;
}

AuthResult resumeSession(Config& cfg, AuthState& auth) {
  Credentials c = configuredCredentials(cfg);
  if (c.account.empty() || c.password.empty()) return {};
  AuthResult r = verifyCredentials(c.realmlist, c.account, c.password);
  if (r.ok) {
    auth.set(true, c.account, "");
    logf("signed in as {}", c.account);
  } else if (!r.reachable) {
    auth.set(false, c.account, r.message);
  }
  return r;
}

Status signOut(Config& cfg, AuthState& auth) {
  auth.set(false, trimSpace(cfg.snapshot().account), "");
  cfg.forgetPassword();
  if (auto saved = cfg.save(); !saved) return fail(saved.error());

  // With password saving now off the writer leaves the credentials out; a client that has no
  // Config.wtf yet gets none.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(cfg.clientDir()) / "WTF" / "Config.wtf", ec)) {
    if (auto written = writeConfigWTF(cfg); !written)
      logf("signed out, but could not rewrite Config.wtf: {}", written.error().text());
  }
  logf("signed out");
  return {};
}

}  // namespace korval
