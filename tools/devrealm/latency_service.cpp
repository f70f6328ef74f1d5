// `serve --latency MS`: every request waits that long before it is answered, as over a
// distant link (benchmarks of many small requests).
#include <chrono>
#include <thread>

#include "realm.h"

namespace korval::devrealm {

namespace {

Status startLatency(Realm& realm) {
  auto text = realm.options().args.get("latency");
  if (!text) return {};
  auto ms = parseCount(*text);
  if (!ms) return failWrap("--latency", ms.error());
  realm.addPreRoute([delay = std::chrono::milliseconds(*ms)](const httplib::Request&, httplib::Response&) {
    std::this_thread::sleep_for(delay);
    return false;
  });
  return {};
}

}  // namespace

Service latencyService() {
  return {"latency", "--latency MS: every request waits that long first", {"latency"}, startLatency};
}

}  // namespace korval::devrealm
