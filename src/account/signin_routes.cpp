// The two sign-in endpoints: thin wrappers over the session logic, which reads only the
// saved configuration (the page saves the account and password through /api/settings first).
#include "account/authstate.h"
#include "core/server/server.h"

namespace korval {

void handleSignIn(Server& s, const ApiRequest&, httplib::Response& res) {
  writeJSON(res, authResultJSON(signIn(s.cfg, s.auth)));
}

void handleSignOut(Server& s, const ApiRequest&, httplib::Response& res) {
  writeJSON(res, signOut(s.cfg, s.auth));
}

}  // namespace korval
