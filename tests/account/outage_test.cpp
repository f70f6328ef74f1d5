// Telling the realm's outage from the player's own lost connection: the rule, the servers it
// asks, and the probes on real loopback sockets.
#include "account/outage.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace korval {
namespace {

TEST(ClassifyOutage, WhoIsAtFault) {
  struct Case {
    const char* name;
    Reachability found;
    OutageCause want;
  };
  const Case cases[] = {
      {"realm silent, other hosts answer", {.realmAsked = 3, .realmAnswered = 0, .outside = true}, OutageCause::Realm},
      {"nothing answers", {.realmAsked = 3, .realmAnswered = 0, .outside = false}, OutageCause::Network},
      {"realm silent, no other host configured", {.realmAsked = 3, .realmAnswered = 0}, OutageCause::Unknown},
      {"logon answers, downloads do not", {.realmAsked = 3, .realmAnswered = 1, .outside = true}, OutageCause::Downloads},
      {"the realm answers where the rest of the internet does not (a LAN realm)",
       {.realmAsked = 2, .realmAnswered = 2, .outside = false}, OutageCause::Downloads},
      {"no realm server known", {.realmAsked = 0, .realmAnswered = 0, .outside = true}, OutageCause::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyOutage(c.found), c.want);
  }
  // Only the player's own line is theirs to check; the realm's outage never sends them there.
  EXPECT_NE(outageSentence(OutageCause::Network).find("Check your connection"), std::string::npos);
  for (auto cause : {OutageCause::Realm, OutageCause::Downloads, OutageCause::Unknown})
    EXPECT_EQ(outageSentence(cause).find("Check your connection"), std::string::npos) << outageKey(cause);
  EXPECT_NE(outageSentence(OutageCause::Unknown).find("cannot tell"), std::string::npos);
}

TEST(OutageProbes, TheRealmsServersFromTheSettingsEachOnce) {
  ConfigData d;
  d.realmlist = "logon.realm.example";
  d.pushUrl = "http://push.example:8080/launcher,launcher-dev/sse";
  d.outsideHosts = {"one.one.one.one:443", " dns.google:443 ", "no-port-here"};
  auto probes = outageProbesOf(d, "https://realm.example/downloads/manifest.json");
  // The status document sits beside the manifest: the same host, asked once.
  EXPECT_EQ(probes.realmHosts,
            (std::vector<std::string>{"realm.example:443", "push.example:8080", "logon.realm.example:3724"}));
  EXPECT_EQ(probes.outsideHosts, (std::vector<std::string>{"one.one.one.one:443", "dns.google:443"}));

  d.outsideHosts.clear();
  EXPECT_TRUE(outageProbesOf(d, "https://realm.example/downloads/manifest.json").outsideHosts.empty());
}

// A loopback port that accepts connections while the object lives.
class OpenPort {
 public:
  OpenPort() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~OpenPort() {
    server_.stop();
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port that refuses connections: one that was open a moment ago.
std::string closedPort() {
  return OpenPort().address();
}

TEST(ProbeReachability, AsksEveryServerAtOnceOnRealSockets) {
  OpenPort up;
  const std::string down = closedPort(), down2 = closedPort();
  auto cause = [&](std::vector<std::string> realm, std::vector<std::string> outside) {
    return classifyOutage(probeReachability({.realmHosts = realm, .outsideHosts = outside, .timeout = std::chrono::seconds(2)}));
  };
  EXPECT_EQ(cause({down, down2}, {up.address()}), OutageCause::Realm);
  EXPECT_EQ(cause({down}, {down2}), OutageCause::Network);
  EXPECT_EQ(cause({down}, {}), OutageCause::Unknown);
  EXPECT_EQ(cause({down, up.address()}, {down2}), OutageCause::Downloads);
}

}  // namespace
}  // namespace korval
