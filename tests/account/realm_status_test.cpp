// Realm status: the port probes and the published status document, against the test realm.
#include <gtest/gtest.h>

#include <thread>

#include "support/logon_realm.h"
#include "account/status.h"

namespace korval {
namespace {

using testkit::LogonRealm;

// The cases feed bodies straight to parseRealmStatus, with no socket involved. An overlong name
// costs the name alone and leaves the count, while a value of the wrong type voids the whole
// document: 3.5 players also loses the name Frost.
TEST(RealmStatusDocument, ReadingRules) {
  struct Case {
    const char* name;
    const char* body;
    std::string wantName;
    int64_t wantPlayers;
    // An unknown count reads as players 0 with this flag false, so 0 by itself does not mean an
    // empty realm; a published 0 gives 0 and true.
    bool wantKnown;
  };
  // The count falls back from players to online on null, but not on a bad value: -1 beside online
  // 3 ends as unknown, not 3. The name falls back to realm when it is blank once trimmed.
  const Case cases[] = {
      {"online and a realm name with spaces", R"({"online": 12, "realm": "  Frost "})", "Frost", 12, true},
      {"players null falls back to online", R"({"players": null, "online": 3})", "", 3, true},
      {"a negative players does not fall back", R"({"players": -1, "online": 3})", "", 0, false},
      {"name wins over realm", R"({"players": 0, "name": "Korval", "realm": "Frost"})", "Korval", 0, true},
      {"a blank name falls back to realm", R"({"name": "  ", "realm": "Frost"})", "Frost", 0, false},
      {"a 40-byte name is dropped, the count kept", R"({"players": 5, "name": "0123456789012345678901234567890123456789"})", "", 5, true},
      {"a 32-byte name is kept", R"({"name": "01234567890123456789012345678901"})", "01234567890123456789012345678901", 0, false},
      {"a fractional count spoils the document", R"({"players": 3.5, "name": "Frost"})", "", 0, false},
      {"a count as text spoils the document", R"({"players": "3", "name": "Frost"})", "", 0, false},
      {"a name that is no text spoils the document", R"({"players": 3, "name": 7})", "", 0, false},
      {"not an object", R"([1, 2])", "", 0, false},
      {"not JSON", "<html>", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishedStatus got = parseRealmStatus(c.body);
    EXPECT_EQ(got.name, c.wantName);
    EXPECT_EQ(got.players, c.wantPlayers);
    EXPECT_EQ(got.known, c.wantKnown);
  }
}

TEST(RealmStatusDocument, AddressBesideTheManifest) {
  // The last path segment is swapped for status.json, the port stays, and outer spaces, query and
  // fragment go: /live/manifest.json?v=2#top becomes /live/status.json.
  const std::pair<const char*, const char*> cases[] = {
      {"https://realm.example/downloads/manifest.json", "https://realm.example/downloads/status.json"},
      {"  http://realm.example:8080/live/manifest.json?v=2#top ", "http://realm.example:8080/live/status.json"},
      {"/downloads/manifest.json", ""},  // no host
      {"", ""},
  };
  for (const auto& [manifest, want] : cases) EXPECT_EQ(playersURL(manifest), want) << manifest;
}

TEST(ProbeRealm, BothPortsAndThePublishedCount) {
  LogonRealm realm({.args = {"--players", "7", "--realm-name", "Korval Test"}});
  const std::string statusURL = playersURL(realm.http().manifestUrl());
  RealmStatus got = probeRealm(realm.host(), statusURL, &http::Client::status());
  EXPECT_TRUE(got.checked && got.auth && got.world);
  EXPECT_EQ(got.players, 7);
  EXPECT_EQ(got.name, "Korval Test");
}

TEST(ProbeRealm, WorldDownAndNoStatusDocument) {
  LogonRealm realm({.world = false});
  // Must succeed before the probe runs, or the realm could still serve its usual document and the
  // checks on count and name would test nothing.
  ASSERT_TRUE(realm.http().putDocument("/downloads/status.json", "not here", 404));
  RealmStatus got = probeRealm(realm.host(), playersURL(realm.http().manifestUrl()), &http::Client::status());
  EXPECT_TRUE(got.checked && got.auth);
  EXPECT_FALSE(got.world);
  // -1 stands for no count here, unlike the parser's 0 with known false, so a caller can tell it
  // from a realm with 0 players.
  EXPECT_EQ(got.players, -1);
  EXPECT_EQ(got.name, "");
}

TEST(ProbeRealm, EmptyRealmListAsksNobody) {
  LogonRealm realm;
  // Emptying the request list first means that whatever it holds at the end was asked after this
  // point.
  ASSERT_TRUE(realm.http().clearRequests());
  RealmStatus got = probeRealm("  ", playersURL(realm.http().manifestUrl()), &http::Client::status());
  // checked says that the probe has finished, not that a server was contacted; a blank realm list
  // still sets it.
  EXPECT_TRUE(got.checked);
  EXPECT_FALSE(got.auth);
  EXPECT_FALSE(got.world);
  EXPECT_EQ(got.players, -1);
  auto asked = realm.http().requests("/downloads/status.json");
  ASSERT_TRUE(asked) << asked.error().text();
  EXPECT_TRUE(asked->empty());
}

// The result is read right after probe() returns, with no waiting, so probe() has to store it
// before returning. The name is what the test realm publishes when no --realm-name is passed.
TEST(StatusCache, KeepsWhatTheProbeFound) {
  LogonRealm realm;
  StatusCache cache;
  EXPECT_FALSE(cache.get().checked);
  cache.probe(realm.host(), playersURL(realm.http().manifestUrl()), &http::Client::status());
  RealmStatus got = cache.get();
  EXPECT_TRUE(got.checked);
  EXPECT_TRUE(got.auth);
  EXPECT_EQ(got.name, "Korval Dev");
}

}  // namespace
}  // namespace korval
