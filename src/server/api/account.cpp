// The sign-in endpoints are thin wrappers over the session logic, which reads only the saved
// configuration (the page saves the account and password through /api/settings first).
#include "server/api/account.h"

#include "base/http.h"

namespace korval {

namespace {

class AccountApi : public Module {
 public:
  AccountApi(Config& cfg, authState& auth, statusCache& realm) : cfg_(cfg), auth_(auth), realm_(realm) {}

  std::string_view area() const override { return "account"; }

  std::vector<ModuleRoute> routes() override {
    return {
        {"/api/signin",
         [this](const ApiRequest&, httplib::Response& res) {
           writeJSON(res, authResultJSON(signIn(cfg_, auth_)));
         }},
        {"/api/signout",
         [this](const ApiRequest&, httplib::Response& res) {
           writeOutcome(res, signOut(cfg_, auth_));
         }},
    };
  }

  void addState(ordered_json& st) override {
    addSignInState(st, auth_);
    st["realm"] = realmStatusJSON(realm_.get());
  }

  void start(TaskGroup& tasks) override {
    tasks.spawn([this](std::stop_token) { resumeSession(cfg_, auth_); });
    tasks.every(kProbePause, [this] {
      ConfigData d = cfg_.snapshot();
      realm_.probe(d.realmlist, playersURL(d.manifestUrl), &http::Client::status());
    });
  }

 private:
  Config& cfg_;
  authState& auth_;
  statusCache& realm_;
};

}  // namespace

ordered_json authResultJSON(const AuthResult& r) {
  return ordered_json{{"ok", r.OK}, {"reachable", r.Reachable}, {"message", r.Message}};
}

ordered_json realmStatusJSON(const RealmStatus& s) {
  ordered_json out{{"checked", s.Checked}, {"auth", s.Auth}, {"world", s.World}, {"players", s.Players}};
  if (!s.Name.empty()) out["name"] = s.Name;
  return out;
}

void addSignInState(ordered_json& state, const authState& auth) {
  authState::Record r = auth.snapshot();
  state["signed_in"] = r.in;
  if (!r.account.empty()) state["signed_in_as"] = r.account;
  if (!r.note.empty()) state["signin_note"] = r.note;
}

std::unique_ptr<Module> makeAccountApi(Config& cfg, authState& auth, statusCache& realm) {
  return std::make_unique<AccountApi>(cfg, auth, realm);
}

}  // namespace korval
