// The control endpoints tests drive: fault rules and the request log.
//   GET /_health                       "ok"
//   GET /_faults                       the rules in force, as a JSON array
//   POST /_faults {...} or [{...}]     adds rules (see faults.h); answers their ids
//   DELETE /_faults                    removes every rule
//   GET /_requests[?path=/downloads/x] the request log, oldest first
//   DELETE /_requests                  empties it
#include "base/json.h"
#include "reply.h"

namespace korval::devrealm {

namespace {

void replyJSON(httplib::Response& res, const ordered_json& value, int status = 200) {
  res.status = status;
  res.set_content(dumpJSON(value) + "\n", "application/json");
}

void replyError(httplib::Response& res, const Error& err) {
  res.status = 400;
  res.set_content(err.text() + "\n", "text/plain");
}

Status startControl(Realm& realm) {
  for (const auto& spec : realm.options().args.all("fault")) {
    auto rule = parseFaultSpec(spec);
    if (!rule) return failWrap("--fault", rule.error());
    realm.faults.add(*rule);
  }
  realm.http.Get("/_health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok\n", "text/plain");
  });
  realm.http.Get("/_faults", [&realm](const httplib::Request&, httplib::Response& res) {
    ordered_json out = ordered_json::array();
    for (const auto& rule : realm.faults.list()) out.push_back(faultToJSON(rule));
    replyJSON(res, out);
  });
  realm.http.Post("/_faults", [&realm](const httplib::Request& req, httplib::Response& res) {
    auto doc = parseJSON(req.body);
    if (!doc) return replyError(res, Error::wrap("bad JSON", doc.error()));
    json items = doc->is_array() ? *doc : json::array({*doc});
    std::vector<FaultRule> rules;
    for (const auto& item : items) {
      auto rule = faultFromJSON(item);
      if (!rule) return replyError(res, rule.error());
      rules.push_back(*rule);
    }
    ordered_json ids = ordered_json::array();
    for (auto& rule : rules) ids.push_back(realm.faults.add(std::move(rule)));
    replyJSON(res, {{"ok", true}, {"ids", ids}});
  });
  realm.http.Delete("/_faults", [&realm](const httplib::Request&, httplib::Response& res) {
    realm.faults.clear();
    replyJSON(res, {{"ok", true}});
  });
  realm.http.Get("/_requests", [&realm](const httplib::Request& req, httplib::Response& res) {
    ordered_json out = ordered_json::array();
    for (const auto& r : realm.requests.list(req.get_param_value("path"))) out.push_back(requestToJSON(r));
    replyJSON(res, out);
  });
  realm.http.Delete("/_requests", [&realm](const httplib::Request&, httplib::Response& res) {
    realm.requests.clear();
    replyJSON(res, {{"ok", true}});
  });
  return {};
}

}  // namespace

Service controlService() {
  return {"control", "/_health, /_faults (fault rules), /_requests (request log); --fault SPEC",
          {"fault"}, startControl};
}

}  // namespace korval::devrealm
