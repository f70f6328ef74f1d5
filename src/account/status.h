// Realm status: whether the realm's logon server (3724) and world server (8085) accept TCP
// connections, and the players online and display name from the status document the realm
// publishes beside its client manifest. A background task probes every 30 seconds and keeps
// the last result, so a page poll never waits for the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/http.h"

namespace korval {

struct RealmStatus {
  bool checked = false;  // at least one probe has completed
  bool auth = false;     // the logon server accepted a TCP connection
  bool world = false;    // the world server accepted a TCP connection
  int64_t players = 0;   // players online as published; -1 when unknown
  std::string name;      // the realm's display name as published, at most 32 bytes
};

inline constexpr int kWorldPort = 8085;
inline constexpr auto kProbeConnectTimeout = std::chrono::seconds(3);
inline constexpr auto kProbePause = std::chrono::seconds(30);
inline constexpr size_t kStatusDocumentLimit = 65536;
inline constexpr size_t kRealmNameLimit = 32;

// The last probe's record, one per server object; the realm-status task of the interactive
// run calls probe() every kProbePause after the previous probe ended.
class StatusCache {
 public:
  RealmStatus get() const;
  void set(RealmStatus status);
  // What a sign-in's connection just learned of the logon server, without waiting for the
  // next probe; the rest of the record stays until then.
  void noteLogonServer(bool up);
  // One probe (blocks for up to a few seconds), stored when it ends.
  void probe(std::string_view realmlist, std::string_view statusURL, const http::Client* client);

 private:
  mutable std::mutex mu_;
  RealmStatus last_;
};

// The status document's address: "status.json" beside the manifest (same scheme and host,
// last path segment replaced, query and fragment dropped); "" without a host.
std::string playersURL(std::string_view manifestURL);

// One probe: both ports at the same time, then the status document.
RealmStatus probeRealm(std::string_view realmlist, std::string_view statusURL,
                       const http::Client* client);

// True when a TCP connection to "host:port" opens within 3 seconds; it is closed at once.
bool dialable(std::string_view address);

struct PublishedStatus {
  std::string name;
  int64_t players = 0;
  bool known = false;  // players holds a published count
};
// Fetches and reads the status document; anything missing, failing or malformed gives an
// empty name and no count.
PublishedStatus fetchRealmStatus(const http::Client* client, std::string_view statusURL);
// The document's reading rules, apart from the fetch.
PublishedStatus parseRealmStatus(std::string_view body);

}  // namespace korval
