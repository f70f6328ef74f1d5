#include "client/clientcheck.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "client/client_support.h"
#include "base/probe.h"
#include "support/realm_fixture.h"
#include "sync/plan.h"

using namespace korval;
using namespace korval::testkit;
using namespace std::chrono_literals;

namespace {

std::vector<ManifestFile> filesNamed(std::vector<std::string> paths) {
  std::vector<ManifestFile> files;
  for (auto& p : paths) files.push_back(ManifestFile{.path = p});
  return files;
}

// The realm's publication server on a free loopback port: the client manifest, with an ETag
// the test can change and a status it can break.
class Realm {
 public:
  Realm() {
    server_.Get("/manifest.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (req.method == "GET") ++gets_;
      seenCacheControl_ = req.get_header_value("Cache-Control");
      res.status = status_;
      if (!etag_.empty()) res.set_header("ETag", etag_);
      if (status_ == 200) res.set_content(manifest_, "application/json");
    });
    server_.Get("/doc", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = status_;
      for (const auto& [k, v] : docHeaders_) res.set_header(k, v);
      if (!docBody_.empty()) res.set_content(docBody_, "application/octet-stream");
    });
    // One request per connection, so stopping never waits out a kept-alive client.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Realm() {
    server_.stop();
    thread_.join();
  }
  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Publishes files with their contents; each entry's size and sha256 follow the contents.
  void publish(const std::vector<std::pair<std::string, std::string>>& files, ScratchDir& scratch) {
    ordered_json list = ordered_json::array();
    for (const auto& [path, contents] : files) {
      fs::path tmp = scratch.path() / "published";
      writeText(tmp, contents);
      list.push_back({{"path", path}, {"size", contents.size()}, {"sha256", *hashFile(tmp)}});
    }
    std::lock_guard lock(mu_);
    manifest_ = dumpJSON(ordered_json{{"version", "test"}, {"files", list}});
  }
  void setETag(std::string etag) {
    std::lock_guard lock(mu_);
    etag_ = std::move(etag);
  }
  void setStatus(int status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  void setDoc(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    docHeaders_ = std::move(headers);
    docBody_ = std::move(body);
  }
  int manifestGets() {
    std::lock_guard lock(mu_);
    return gets_;
  }
  std::string cacheControl() {
    std::lock_guard lock(mu_);
    return seenCacheControl_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string manifest_, etag_, seenCacheControl_, docBody_;
  std::vector<std::pair<std::string, std::string>> docHeaders_;
  int status_ = 200;
  int gets_ = 0;
};

// An installed client whose Data/x.MPQ is missing and Data/y.MPQ differs from the realm's.
struct OutdatedClient {
  OutdatedClient() {
    writeText(client.dir / "Data" / "y.MPQ", "local y");
    realm.publish({{"Wow.exe", "MZ"}, {"Data/y.MPQ", "published y"}, {"Data/x.MPQ", std::string(1536, 'x')}},
                  client.scratch);
    std::string url = realm.url("/manifest.json");
    client.cfg->update([&](ConfigData& d) { d.manifestUrl = url; });
  }
  ClientCheck check(std::atomic<bool>* syncRunning = nullptr) {
    return ClientCheck(*client.cfg, {.syncRunning = [syncRunning] {
                                       return syncRunning && syncRunning->load();
                                     }});
  }
  Realm realm;
  ClientFixture client;
};

}  // namespace

TEST(ClientCheckSummary, Wording) {
  EXPECT_EQ(summary({}, 0), "");
  EXPECT_EQ(summary(filesNamed({"Data/x.MPQ"}), 1536),
            "1 game file to update (Data/x.MPQ, 1.5 KB) — press Update.");
  EXPECT_EQ(summary(filesNamed({"a", "b", "c"}), 3), "3 game files to update (a, b, c, 3 B) — press Update.");
  EXPECT_EQ(summary(filesNamed({"a", "b", "c", "d"}), 4),
            "4 game files to update (a, b, c, and 1 more, 4 B) — press Update.");
  EXPECT_EQ(summary(filesNamed({"first", "second", "third", "fourth", "fifth"}), 5 << 20),
            "5 game files to update (first, second, third, and 2 more, 5.0 MB) — press Update.");
  EXPECT_EQ(summaryFor(filesNamed({"Data/x.MPQ"}), 1536, "live"),
            "1 game file to update (Data/x.MPQ, 1.5 KB) — press Update.");
  EXPECT_EQ(summaryFor(filesNamed({"Data/x.MPQ"}), 1536, "dev"),
            "1 game file to update (Data/x.MPQ, 1.5 KB) — see Updates to choose which.");
  EXPECT_EQ(summaryFor({}, 0, "dev"), "");
}

TEST(CheckClient, MissingThenOutdatedWithWhatTheyStillNeed) {
  OutdatedClient c;
  auto update = checkClient(*c.client.cfg, {});
  ASSERT_TRUE(update) << update.error().text();
  ASSERT_EQ(update->files.size(), 2u);
  EXPECT_EQ(update->files[0].path, "Data/x.MPQ");
  EXPECT_EQ(update->files[1].path, "Data/y.MPQ");
  EXPECT_EQ(update->bytes, 1536 + 11);

  // An unfinished download's part counts as fetched: Update offers only the rest.
  writeText(c.client.dir / "Data" / "x.MPQ.part", std::string(1000, 'x'));
  update = checkClient(*c.client.cfg, {});
  ASSERT_TRUE(update) << update.error().text();
  EXPECT_EQ(update->bytes, 536 + 11);

  ClientFixture notInstalled({"enUS"}, false);
  auto none = checkClient(*notInstalled.cfg, [](Config&) -> Result<Manifest> {
    ADD_FAILURE() << "a client that is not installed needs no manifest";
    return fail("unreachable");
  });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->files.empty());
}

TEST(VerifyClientChecked, StoresAndLogsTheSummary) {
  OutdatedClient c;
  auto check = c.check();
  LogMarker log;
  ASSERT_TRUE(check.verifyClientChecked());
  const std::string summary = "2 game files to update (Data/x.MPQ, Data/y.MPQ, 1.5 KB) — press Update.";
  EXPECT_EQ(check.get(), summary);
  EXPECT_EQ(check.size(), 1547);
  EXPECT_EQ(log.since(), (std::vector<std::string>{summary, "  does not match: Data/x.MPQ",
                                                   "  does not match: Data/y.MPQ"}));
  ASSERT_TRUE(check.room());
  EXPECT_EQ(check.room()->need, 1547);

  // A re-check that finds the same says nothing new.
  LogMarker again;
  ASSERT_TRUE(check.recheck());
  EXPECT_EQ(check.get(), summary);
  EXPECT_TRUE(again.since().empty());

  // Once the files match, the summary empties and nothing is logged.
  writeText(c.client.dir / "Data" / "y.MPQ", "published y");
  writeText(c.client.dir / "Data" / "x.MPQ", std::string(1536, 'x'));
  LogMarker quiet;
  ASSERT_TRUE(check.verifyClientChecked());
  EXPECT_EQ(check.get(), "");
  EXPECT_EQ(check.size(), 0);
  EXPECT_TRUE(quiet.since().empty());
}

TEST(VerifyClientChecked, SkippedOrFailedChecksKeepTheLastResult) {
  OutdatedClient c;
  std::atomic<bool> syncing{true};
  auto check = c.check(&syncing);
  check.setWithSize("earlier summary", 7);

  EXPECT_FALSE(check.verifyClientChecked());  // a sync runs
  EXPECT_EQ(c.realm.manifestGets(), 0);

  syncing = false;
  c.realm.setStatus(500);
  EXPECT_FALSE(check.verifyClientChecked());  // the manifest cannot be fetched
  EXPECT_EQ(check.get(), "earlier summary");
  EXPECT_EQ(check.size(), 7);

  fs::remove(c.client.dir / "Wow.exe");  // not installed: done, nothing to say
  EXPECT_TRUE(check.verifyClientChecked());
  EXPECT_EQ(check.get(), "earlier summary");
}

// Before Play: sizes only, against the manifest the last check fetched, so a file deleted since
// is found even when the realm does not answer now; a same-size change waits for a full check.
TEST(BrokenBeforePlay, FindsFilesGoneSinceTheLastCheckWithoutAskingTheRealm) {
  OutdatedClient c;
  writeText(c.client.dir / "Data" / "y.MPQ", "published y");
  writeText(c.client.dir / "Data" / "x.MPQ", std::string(1536, 'x'));
  auto check = c.check();
  ASSERT_TRUE(check.verifyClientChecked());
  EXPECT_EQ(check.get(), "");
  EXPECT_FALSE(check.broken());
  EXPECT_TRUE(check.brokenBeforePlay().empty());

  c.realm.setStatus(500);
  int gets = c.realm.manifestGets();
  writeText(c.client.dir / "Data" / "y.MPQ", "PUBLISHED Y");  // same size: not seen without hashing
  fs::remove(c.client.dir / "Data" / "x.MPQ");
  auto broken = check.brokenBeforePlay();
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].path, "Data/x.MPQ");
  EXPECT_EQ(check.get(), "1 game file to update (Data/x.MPQ, 1.5 KB) — press Update.");
  EXPECT_EQ(check.size(), 1536);
  EXPECT_TRUE(check.broken());
  EXPECT_EQ(c.realm.manifestGets(), gets);

  // A check that cannot reach the realm keeps what the sizes show.
  check.setWithSize("", 0);
  EXPECT_FALSE(check.verifyClientChecked());
  EXPECT_EQ(check.get(), "");  // forgotten with the folder: no manifest to compare with
}

// Pointed at another realm's manifest, the launcher neither shows the old realm's finding nor
// judges the client by the old manifest before Play.
TEST(BrokenBeforePlay, AnotherManifestAddressForgetsTheOldManifest) {
  OutdatedClient c;
  auto check = c.check();
  ASSERT_TRUE(check.verifyClientChecked());
  EXPECT_TRUE(check.broken());
  EXPECT_FALSE(check.forgetOtherManifest());  // same address: kept

  Realm other;
  other.publish({{"Wow.exe", "MZ"}}, c.client.scratch);
  std::string url = other.url("/manifest.json");
  c.client.cfg->update([&](ConfigData& d) { d.manifestUrl = url; });
  EXPECT_TRUE(check.brokenBeforePlay().empty());  // Data/x.MPQ is not this realm's
  EXPECT_EQ(other.manifestGets(), 1);
  EXPECT_TRUE(check.forgetOtherManifest());
  EXPECT_EQ(check.get(), "");
  EXPECT_EQ(check.size(), 0);
  EXPECT_FALSE(check.broken());
  EXPECT_FALSE(check.room().has_value());
}

TEST(VerifyClientChecked, ARealmThatStopsAnsweringStillLeavesMissingFilesKnown) {
  OutdatedClient c;
  auto check = c.check();
  ASSERT_TRUE(check.verifyClientChecked());
  EXPECT_TRUE(check.broken());
  writeText(c.client.dir / "Data" / "y.MPQ", "published y");
  writeText(c.client.dir / "Data" / "x.MPQ", std::string(1536, 'x'));
  ASSERT_TRUE(check.verifyClientChecked());
  EXPECT_FALSE(check.broken());

  fs::remove(c.client.dir / "Data" / "x.MPQ");
  c.realm.setStatus(500);
  EXPECT_FALSE(check.verifyClientChecked());
  EXPECT_EQ(check.get(), "1 game file to update (Data/x.MPQ, 1.5 KB) — press Update.");
  EXPECT_TRUE(check.broken());
}

// Before the first install the page shows what it downloads and the room for it; the summary
// (which speaks of an installed client) stays as it was.
TEST(VerifyClientChecked, MeasuresTheFirstInstallBeforeThereIsAClient) {
  OutdatedClient c;
  fs::remove(c.client.dir / "Wow.exe");
  auto check = c.check();
  EXPECT_FALSE(check.room());
  ASSERT_TRUE(check.verifyClientChecked());
  ASSERT_TRUE(check.room());
  EXPECT_EQ(check.room()->need, 2 + 11 + 1536);
  EXPECT_GT(check.room()->free, 0);
  EXPECT_EQ(check.get(), "");
}

TEST(ClientWatch, ChecksWhenTheManifestIsRepublished) {
  OutdatedClient c;
  c.realm.setETag("\"v1\"");
  std::atomic<bool> syncing{false};
  auto check = c.check(&syncing);
  http::Client client(http::ClientKind::Status);
  std::string lastKey;

  LogMarker first;
  check.pollOnce(client, lastKey);
  EXPECT_EQ(c.realm.manifestGets(), 1);
  EXPECT_EQ(c.realm.cacheControl(), "no-cache");
  EXPECT_EQ(lastKey, c.realm.url("/manifest.json") + "\netag:\"v1\"");
  for (const auto& line : first.since()) EXPECT_EQ(line.find("republished"), std::string::npos);

  check.pollOnce(client, lastKey);  // unchanged: no check
  EXPECT_EQ(c.realm.manifestGets(), 1);

  syncing = true;
  c.realm.setETag("\"v2\"");
  check.pollOnce(client, lastKey);  // a sync runs: the poll is skipped
  EXPECT_EQ(c.realm.manifestGets(), 1);

  syncing = false;
  LogMarker republished;
  check.pollOnce(client, lastKey);
  EXPECT_EQ(c.realm.manifestGets(), 2);
  EXPECT_EQ(republished.since().back(), "the realm republished the client manifest");
  EXPECT_EQ(lastKey, c.realm.url("/manifest.json") + "\netag:\"v2\"");
}

TEST(ClientWatch, UnprobeableManifestIsCheckedEveryPoll) {
  OutdatedClient c;
  auto check = c.check();
  http::Client client(http::ClientKind::Status);
  std::string lastKey;
  c.realm.setStatus(503);  // the probe is inconclusive, and the check itself fails
  for (int i = 0; i < 3; ++i) check.pollOnce(client, lastKey);
  EXPECT_EQ(c.realm.manifestGets(), 3);
  EXPECT_EQ(lastKey, "");  // a failed check is not remembered

  c.realm.setStatus(200);
  LogMarker log;
  check.pollOnce(client, lastKey);
  EXPECT_EQ(c.realm.manifestGets(), 4);
  EXPECT_FALSE(lastKey.empty());
  for (const auto& line : log.since()) EXPECT_EQ(line.find("republished"), std::string::npos);
}

TEST(ClientWatch, DeveloperChannelAlsoWatchesTheRendererCatalogue) {
  OutdatedClient c;
  std::string manifestURL = c.realm.url("/manifest.json"), catalogURL = c.realm.url("/doc");
  c.client.cfg->update([&](ConfigData& d) {
    d.channel = "dev";
    d.devManifestUrl = manifestURL;
  });
  c.realm.setETag("\"m1\"");
  c.realm.setDoc(200, {{"ETag", "\"r1\""}}, "{}");
  ClientCheck check(*c.client.cfg, {.rendererCatalogURL = [&](const Config&) { return catalogURL; }});
  http::Client client(http::ClientKind::Status);
  std::string lastKey;

  check.pollOnce(client, lastKey);
  EXPECT_EQ(lastKey, manifestURL + "\netag:\"m1\"\n" + catalogURL + "\netag:\"r1\"");
  // Files missing or cut short need an Update on the developer channel too, so the line says so.
  EXPECT_TRUE(check.get().ends_with(" — press Update.")) << check.get();
  EXPECT_TRUE(check.broken());

  c.realm.setDoc(200, {{"ETag", "\"r2\""}}, "{}");  // a new renderer build alone
  LogMarker log;
  check.pollOnce(client, lastKey);
  EXPECT_EQ(c.realm.manifestGets(), 2);
  EXPECT_EQ(log.since().back(), "the realm republished the client manifest");
}

TEST(ClientWatch, StopsWhenAsked) {
  OutdatedClient c;
  auto check = c.check();
  std::jthread watch([&](std::stop_token stop) { check.watchClient(10ms, stop); });
  for (int i = 0; i < 500 && c.realm.manifestGets() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(c.realm.manifestGets(), 1);
  watch.request_stop();
  watch.join();
}

// The whole road against the project's test realm: a copy of its client with one file
// changed is one file to update; a republished manifest is noticed by the watch.
TEST(ClientCheckWithTestRealm, FindsTheChangedFileAndNoticesRepublishing) {
  auto realm = testkit::DevRealm::start({.clientSize = 1 << 20});
  ASSERT_TRUE(realm) << realm.error().text();
  ClientFixture c(std::vector<std::string>{}, false);
  fs::remove_all(c.dir);
  fs::copy((*realm)->clientDir(), c.dir, fs::copy_options::recursive);
  std::string manifestURL = (*realm)->manifestUrl();
  c.cfg->update([&](ConfigData& d) { d.manifestUrl = manifestURL; });
  ASSERT_TRUE(c.cfg->installed());

  ClientCheck check(*c.cfg, {});
  http::Client client(http::ClientKind::Status);
  std::string lastKey;
  check.pollOnce(client, lastKey);
  EXPECT_EQ(check.get(), "");
  ASSERT_FALSE(lastKey.empty()) << "the test realm tags its manifest";

  // The realm publishes a new Wow.exe; the copy still has the old one.
  writeText((*realm)->clientDir() / "Wow.exe", "a newer build");
  ASSERT_TRUE((*realm)->republish());
  LogMarker log;
  check.pollOnce(client, lastKey);
  EXPECT_EQ(check.get(), "1 game file to update (Wow.exe, 13 B) — press Update.");
  EXPECT_EQ(log.since(), (std::vector<std::string>{
                             "1 game file to update (Wow.exe, 13 B) — press Update.",
                             "  does not match: Wow.exe", "the realm republished the client manifest"}));
}

TEST(ProbeResource, ChangeTagsAndOutcomes) {
  Realm realm;
  http::Client client(http::ClientKind::Status);
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string tag;
    ProbeOutcome outcome;
  };
  const Case cases[] = {
      {200, {{"ETag", " \"abc\" "}, {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}}, "x", "etag:\"abc\"",
       ProbeOutcome::Present},
      {200, {{"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}}, "x",
       "mod:Mon, 01 Jan 2024 00:00:00 GMT", ProbeOutcome::Present},
      {200, {}, "12345", "len:5", ProbeOutcome::Present},
      {200, {}, "", "", ProbeOutcome::Present},
      {404, {{"ETag", "\"abc\""}}, "", "", ProbeOutcome::Gone},
      {410, {}, "", "", ProbeOutcome::Gone},
      {500, {{"ETag", "\"abc\""}}, "", "", ProbeOutcome::Inconclusive},
  };
  for (const auto& tc : cases) {
    realm.setDoc(tc.status, tc.headers, tc.body);
    ProbeResult r = probeResource(client, realm.url("/doc"));
    EXPECT_EQ(r.tag, tc.tag) << tc.status;
    EXPECT_EQ(r.outcome, tc.outcome) << tc.status;
  }
  EXPECT_EQ(probeResource(client, "").outcome, ProbeOutcome::Inconclusive);
  EXPECT_EQ(probeResource(client, "http://127.0.0.1:1/nothing").outcome, ProbeOutcome::Inconclusive);
}
