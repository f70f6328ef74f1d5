// The sign-in endpoints are thin wrappers over the session logic, which reads only the saved
// configuration (the page saves the account and password through /api/settings first).
#include "server/api/account.h"

#include "base/http.h"

namespace korval {

namespace {

// Holds references, not copies, so the configuration, the sign-in state and the realm cache must
// outlive the module and the tasks it starts.
class AccountApi : public Module {
 public:
  AccountApi(Config& cfg, AuthState& auth, StatusCache& realm, std::function<void()> realmBack)
      : cfg_(cfg), auth_(auth), realm_(realm), realmBack_(std::move(realmBack)) {}

  std::string_view area() const override { return "account"; }

  std::vector<ModuleRoute> routes() override {
    return {
        {"/api/signin",
         [this](const ApiRequest&, Reply& res) {
           AuthResult r = signIn(cfg_, auth_);
           // Only an attempt that dialed the server says something about it. One that ended before
           // dialing leaves the realm cache as it was.
           if (r.dialed) realm_.noteLogonServer(r.reachable);
           writeJSON(res, authResultJSON(r));
         }},
        {"/api/signout",
         [this](const ApiRequest&, Reply& res) {
           writeOutcome(res, signOut(cfg_, auth_));
         }},
    };
  }

  void addState(ordered_json& st) override {
    addSignInState(st, auth_);
    st["realm"] = realmStatusJSON(realm_.get());
  }

  void start(TaskGroup& tasks) override {
    tasks.spawn([this](std::stop_token) {
      // The resumed session reports to the realm cache under the same dialed rule as a sign-in.
      if (AuthResult r = resumeSession(cfg_, auth_); r.dialed) realm_.noteLogonServer(r.reachable);
    });
    tasks.every(kProbePause, [this] {
      // A fresh snapshot each round, so a changed realmlist or manifest address is used from the
      // next probe on.
      ConfigData d = cfg_.snapshot();
      RealmStatus before = realm_.get();
      realm_.probe(d.realmlist, playersURL(d.manifestUrl), &http::Client::status());
      // Calls back only on the step from down to up: auth false before and true now. While
      // before.checked is false there is no earlier finding to compare with, so nothing is
      // reported. The callback may be unset.
      if (before.checked && !before.auth && realm_.get().auth && realmBack_) realmBack_();
    });
  }

 private:
  Config& cfg_;
  AuthState& auth_;
  StatusCache& realm_;
  std::function<void()> realmBack_;
};

}  // namespace

ordered_json authResultJSON(const AuthResult& r) {
  return ordered_json{{"ok", r.ok}, {"reachable", r.reachable}, {"message", r.message}};
}

ordered_json realmStatusJSON(const RealmStatus& s) {
  ordered_json out{{"checked", s.checked}, {"auth", s.auth}, {"world", s.world}, {"players", s.players}};
  if (!s.name.empty()) out["name"] = s.name;
  return out;
}

void addSignInState(ordered_json& state, const AuthState& auth) {
  AuthState::Record r = auth.snapshot();
  state["signed_in"] = r.in;
  if (!r.account.empty()) state["signed_in_as"] = r.account;
  if (!r.note.empty()) state["signin_note"] = r.note;
}

std::unique_ptr<Module> makeAccountApi(Config& cfg, AuthState& auth, StatusCache& realm,
                                       std::function<void()> realmBack) {
  return std::make_unique<AccountApi>(cfg, auth, realm, std::move(realmBack));
}

}  // namespace korval
