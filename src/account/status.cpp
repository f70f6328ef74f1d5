/*
 * Probes a realm and keeps the latest result for readers on other threads. probeRealm takes the
 * host from the realm list, dials both ports in parallel, then fetches the status document and
 * merges its count and name into one record. StatusCache stores that record under a mutex, which
 * also guards the single-field update made after a sign-in. Failures do not travel as errors here:
 * they become false flags, an unknown count or an empty name.
 */
#include "account/status.h"

#include <future>
#include <limits>
#include <optional>
#include <thread>

#include "account/srp.h"
#include "base/json.h"
#include "account/tcp.h"
#include "base/text.h"
#include "base/url.h"

namespace korval {

namespace {

// A count is an integer or null; anything else makes the document unreadable.
// Returns false for a wrong type; count stays empty for an absent key or null.
bool readCount(const json& doc, const char* key, std::optional<int64_t>& count) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    // Above the int64_t maximum the cast below would turn the count negative, so
    // 9223372036854775808 is refused as unreadable.
    if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    count = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (!it->is_number_integer()) return false;
  count = it->get<int64_t>();
  return true;
}

bool readText(const json& doc, const char* key, std::string& text) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  text = it->get<std::string>();
  return true;
}

}  // namespace

RealmStatus StatusCache::get() const {
  std::lock_guard lock(mu_);
  return last_;
}

void StatusCache::set(RealmStatus status) {
  std::lock_guard lock(mu_);
  last_ = std::move(status);
}

void StatusCache::noteLogonServer(bool up) {
  std::lock_guard lock(mu_);
  last_.auth = up;
}

// The probe runs to its end before set takes the lock, so get() returns the previous record
// meanwhile instead of waiting for the network.
void StatusCache::probe(std::string_view realmlist, std::string_view statusURL,
                        const http::Client* client) {
  set(probeRealm(realmlist, statusURL, client));
}

std::string playersURL(std::string_view manifestURL) {
  return siblingURL(manifestURL, "status.json");
}

bool dialable(std::string_view address) {
  return dialTCP(address, std::chrono::duration_cast<std::chrono::milliseconds>(kProbeConnectTimeout))
      .has_value();
}

RealmStatus probeRealm(std::string_view realmlist, std::string_view statusURL,
                       const http::Client* client) {
  RealmStatus status{.checked = true, .auth = false, .world = false, .players = -1, .name = {}};
  const std::string host = realmHost(realmlist);
  if (host.empty()) return status;

  // std::async keeps its own copy of the address string, so the view dialable receives outlives
  // this statement. Running both dials at once bounds the wait by the slower one, not by their
  // sum.
  auto auth = std::async(std::launch::async, dialable, realmAddress(host, kLogonPort));
  auto world = std::async(std::launch::async, dialable, realmAddress(host, kWorldPort));
  status.auth = auth.get();
  status.world = world.get();

  PublishedStatus published = fetchRealmStatus(client, statusURL);
  // Without a published count players stays -1; copying the default 0 would show an unknown realm
  // as an empty one.
  if (published.known) status.players = published.players;
  status.name = published.name;
  return status;
}

PublishedStatus parseRealmStatus(std::string_view body) {
  auto doc = parseJSON(body);
  if (!doc || !(doc->is_object() || doc->is_null())) return {};
  std::optional<int64_t> players, online;
  std::string name, realm;
  if (doc->is_object() && !(readCount(*doc, "players", players) && readCount(*doc, "online", online) &&
                            readText(*doc, "name", name) && readText(*doc, "realm", realm)))
    return {};

  PublishedStatus out;
  out.name = trimSpace(name);
  if (out.name.empty()) out.name = trimSpace(realm);
  // An overlong name is dropped whole, not shortened, and realm is not tried in its place.
  if (out.name.size() > kRealmNameLimit) out.name.clear();
  // A present players key decides, even when negative: it never falls back to online.
  std::optional<int64_t> count = players ? players : online;
  // {"online": 12} gives 12, while {"players": -5, "online": 12} leaves the count unknown but
  // keeps the name.
  if (count && *count >= 0) {
    out.players = *count;
    out.known = true;
  }
  return out;
}

PublishedStatus fetchRealmStatus(const http::Client* client, std::string_view statusURL) {
  if (statusURL.empty() || !client) return {};
  http::Request request;
  request.url = std::string(statusURL);
  request.headers = {{"Cache-Control", "no-cache"}};
  auto response = client->perform(request, nullptr, {}, kStatusDocumentLimit);
  if (!response || response->status != 200) return {};
  return parseRealmStatus(response->body);
}

}  // namespace korval
