// The account area: POST /api/signin and /api/signout, the sign-in and realm keys of the
// state document, the session resume at start and the realm-status probe every 30 seconds.
#pragma once

#include <functional>
#include <memory>

#include "account/authstate.h"
#include "account/srp.h"
#include "account/status.h"
#include "base/json.h"
#include "config/config.h"
#include "server/module.h"

namespace korval {

ordered_json authResultJSON(const AuthResult& r);           // {"ok", "reachable", "message"}
ordered_json realmStatusJSON(const RealmStatus& status);    // {"checked", "auth", "world", "players", "name"?}
// signed_in, signed_in_as and signin_note (the last two left out when empty).
void addSignInState(ordered_json& state, const AuthState& auth);

// realmBack: told when a probe finds the logon server up after one found it down.
std::unique_ptr<Module> makeAccountApi(Config& cfg, AuthState& auth, StatusCache& realm,
                                       std::function<void()> realmBack = {});

}  // namespace korval
