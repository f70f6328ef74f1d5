// The realm's crash receiver, as a launcher's "Send error report" reaches it, and what it kept
// for the tests to read:
//   POST /crash       the archive with X-Korval-Crash-Token (and X-Korval-Crash-Note); 401 for
//                     another token, 413 over 2 MiB, the status of a `status` fault on /crash
//                     (503 …) when one is set, else 200
//   GET /_crash       every upload received, oldest first (refused ones too)
//   DELETE /_crash    forgets them
//   serve --crash-token T   the token it accepts (without one, every upload is refused)
#include <memory>
#include <mutex>

#include "base/base64.h"
#include "base/json.h"
#include "reply.h"

namespace korval::devrealm {

namespace {

constexpr size_t kLargestBundle = 2u << 20;

struct Upload {
  int status = 0;
  std::string token;
  std::string note;  // "" without the header
  std::string contentType;
  std::string body;
  ordered_json headers;
};

struct Received {
  std::mutex mu;
  std::vector<Upload> uploads;
};

int verdict(Realm& realm, const httplib::Request& req, const std::string& token) {
  if (token.empty() || req.get_header_value("X-Korval-Crash-Token") != token) return 401;
  if (req.body.size() > kLargestBundle) return 413;
  if (auto forced = realm.faults.fire(req.path, FaultKind::Status, int64_t(req.body.size())))
    return int(forced->value);
  return 200;
}

ordered_json uploadToJSON(const Upload& up) {
  return {{"status", up.status},        {"token", up.token},
          {"note", up.note},            {"content_type", up.contentType},
          {"bytes", up.body.size()},    {"body_base64", base64Encode(up.body)},
          {"headers", up.headers}};
}

Status startCrash(Realm& realm) {
  auto received = std::make_shared<Received>();
  const std::string token = realm.options().args.get("crash-token", "");
  realm.http.Post("/crash", [&realm, received, token](const httplib::Request& req, httplib::Response& res) {
    Upload up{verdict(realm, req, token), req.get_header_value("X-Korval-Crash-Token"),
              req.get_header_value("X-Korval-Crash-Note"), req.get_header_value("Content-Type"),
              req.body, ordered_json::object()};
    for (const auto& [name, value] : req.headers) up.headers[name] = value;
    res.status = up.status;
    res.set_content(up.status == 200 ? "received\n" : "refused\n", "text/plain");
    std::lock_guard lock(received->mu);
    received->uploads.push_back(std::move(up));
  });
  realm.http.Get("/_crash", [received](const httplib::Request&, httplib::Response& res) {
    ordered_json out = ordered_json::array();
    std::lock_guard lock(received->mu);
    for (const auto& up : received->uploads) out.push_back(uploadToJSON(up));
    res.set_content(dumpJSON(out) + "\n", "application/json");
  });
  realm.http.Delete("/_crash", [received](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(received->mu);
    received->uploads.clear();
    answerControl(res);
  });
  return {};
}

}  // namespace

Service crashService() {
  return {"crash", "POST /crash receives crash reports (--crash-token T), GET/DELETE /_crash",
          {"crash-token"}, startCrash};
}

}  // namespace korval::devrealm
