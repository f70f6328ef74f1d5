// Whose fault a lost connection to the realm is, as far as the launcher can tell. When a
// download stops because the realm's server cannot be reached, the launcher looks, briefly and
// all at once, at the realm's other services (the download server itself, the status document,
// the logon server, the push service) and at a few hosts outside the realm (the setting
// outside_hosts): the realm silent while the rest answers is the realm's outage; nothing
// answering is the player's connection; where the outside hosts are not asked, it says it
// cannot tell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace korval {

enum class OutageCause {
  Unknown,    // the realm is silent, and nothing tells whether the line is at fault
  Realm,      // the realm is silent while other hosts answer
  Downloads,  // the realm answers, its download server does not
  Network,    // neither the realm nor any other host answers
};

// What the probes found.
struct Reachability {
  int realmAsked = 0;            // realm services probed
  int realmAnswered = 0;         // of them, those that answered
  std::optional<bool> outside;   // another host answered; unset when none is configured
};

OutageCause classifyOutage(const Reachability& r);
// The page's key for the cause: "unknown", "realm", "downloads", "network".
std::string_view outageKey(OutageCause cause);
// What the player reads: what happened and what happens next, in their words.
std::string outageSentence(OutageCause cause);

// Where to look.
struct OutageProbes {
  std::vector<std::string> realmHosts;    // "host:port" of the realm's servers, each dialled
  std::vector<std::string> outsideHosts;  // "host:port" elsewhere; empty: not asked
  std::chrono::milliseconds timeout{3000};  // per probe; they run at the same time
};

// The realm's servers named by the settings: the client manifest's host, the status document's,
// the logon server, the push service's host (each once).
OutageProbes outageProbesOf(const ConfigData& d, std::string_view manifestUrl);

// Whether the server of a web address accepts a TCP connection within timeout.
bool webServerAnswers(std::string_view url, std::chrono::milliseconds timeout);

// Every probe at once; takes about the time of the slowest (at most timeout, plus name lookup
// within the same limit).
Reachability probeReachability(const OutageProbes& probes);

}  // namespace korval
