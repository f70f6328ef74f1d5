/*
 * Turns the settings into lists of host:port addresses, dials them in parallel and reduces the
 * answers to one cause with a page key and a sentence. The path is outageProbesOf,
 * probeReachability, classifyOutage, then outageKey or outageSentence, and no state is kept
 * between these steps. A probe counts as answered once its TCP connection opens; no request is
 * sent, so a server that accepts and then serves errors still counts.
 */
#include "account/outage.h"

#include <algorithm>
#include <future>

#include "account/srp.h"
#include "account/status.h"
#include "account/tcp.h"
#include "base/text.h"
#include "base/url.h"

namespace korval {

namespace {

// "host:port" of a web address, with the scheme's port when it names none; "" without a host.
std::string webHostPort(std::string_view address) {
  auto url = parseUrl(trimSpace(address));
  if (!url || url->host.empty()) return "";
  std::string port = url->port;
  // An https address without a port gets 443 and an http one 80; another scheme leaves the port
  // empty, so the address is dropped.
  if (port.empty()) port = url->scheme == "https" ? "443" : url->scheme == "http" ? "80" : "";
  if (port.empty()) return "";
  return joinHostPort(url->host, port);
}

// How many of the addresses accept a TCP connection within the time limit, asked at once.
int answering(const std::vector<std::string>& addresses, std::chrono::milliseconds timeout) {
  std::vector<std::future<bool>> probes;
  for (const auto& a : addresses)
    probes.push_back(std::async(std::launch::async, [a, timeout] { return dialTCP(a, timeout).has_value(); }));
  int n = 0;
  // get() waits for each probe in turn, but all are already running, so the loop lasts about as
  // long as the slowest.
  for (auto& p : probes) n += p.get() ? 1 : 0;
  return n;
}

}  // namespace

OutageCause classifyOutage(const Reachability& r) {
  // Tested first, so one answer settles it: 4 asked, 1 answered gives Downloads even if outside is
  // false.
  if (r.realmAnswered > 0) return OutageCause::Downloads;
  // !r.outside asks whether the optional is unset, not whether it holds false; the dereference
  // below relies on this.
  if (r.realmAsked == 0 || !r.outside) return OutageCause::Unknown;
  return *r.outside ? OutageCause::Realm : OutageCause::Network;
}

std::string_view outageKey(OutageCause cause) {
  switch (cause) {
    case OutageCause::Realm: return "realm";
    case OutageCause::Downloads: return "downloads";
    case OutageCause::Network: return "network";
    case OutageCause::Unknown: break;
  }
  return "unknown";
}

std::string outageSentence(OutageCause cause) {
  switch (cause) {
    case OutageCause::Realm:
      return "The realm is offline — its download, sign-in and status servers stopped answering, while other "
             "sites answer. Nothing is wrong on your side; the download goes on by itself when the realm is back.";
    case OutageCause::Downloads:
      return "The realm's download server stopped answering, though the realm itself answers. The download goes "
             "on by itself when the server is back.";
    case OutageCause::Network:
      return "Your computer cannot reach the internet — neither the realm nor other sites answer. Check your "
             "connection (cable, Wi-Fi, VPN or firewall); the download goes on by itself once it is back.";
    case OutageCause::Unknown: break;
  }
  return "The realm cannot be reached, and the launcher cannot tell whether the realm is down or your "
         "connection is. The download goes on by itself when it can.";
}

OutageProbes outageProbesOf(const ConfigData& d, std::string_view manifestUrl) {
  OutageProbes probes;
  std::vector<std::string> realm = {webHostPort(manifestUrl), webHostPort(playersURL(manifestUrl)),
                                    webHostPort(d.pushUrl)};
  if (std::string host = realmHost(d.realmlist); !host.empty()) realm.push_back(realmAddress(host, kLogonPort));
  // Services sharing a host and port are dialled and counted once; the empty strings are addresses
  // that gave no host or port.
  for (auto& a : realm)
    if (!a.empty() && std::ranges::find(probes.realmHosts, a) == probes.realmHosts.end())
      probes.realmHosts.push_back(a);
  for (const auto& h : d.outsideHosts)
    if (std::string a = trimSpace(h); splitHostPort(a)) probes.outsideHosts.push_back(a);
  return probes;
}

bool webServerAnswers(std::string_view url, std::chrono::milliseconds timeout) {
  std::string address = webHostPort(url);
  return !address.empty() && dialTCP(address, timeout).has_value();
}

Reachability probeReachability(const OutageProbes& probes) {
  // Runs beside the realm probes so that two silent groups cost one timeout, not two. The captured
  // reference stays valid because get() below waits for the task.
  auto outside = std::async(std::launch::async, [&] { return answering(probes.outsideHosts, probes.timeout); });
  Reachability r;
  r.realmAsked = int(probes.realmHosts.size());
  r.realmAnswered = answering(probes.realmHosts, probes.timeout);
  int others = outside.get();
  // Left unset when no hosts are listed; false would make classifyOutage blame the player's
  // network.
  if (!probes.outsideHosts.empty()) r.outside = others > 0;
  return r;
}

}  // namespace korval
