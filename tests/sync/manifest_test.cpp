/*
 * Follows a manifest from the server's reply to the addresses files are downloaded from: the JSON
 * is decoded and checked, its base URL is resolved against the address it came from, and each
 * file's path is joined to that base. The first groups feed fixture texts and hand-built manifests
 * straight to these steps, without a network. The last group calls fetchManifest, which fetches,
 * decodes and resolves in one go, against a small HTTP server on the loopback interface. Errors
 * are compared by their text, so a change of wording in the launcher has to be made here too.
 */
#include "sync/manifest.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "sync/sync_support.h"

using namespace korval;
using namespace korval::testkit;

namespace {

// Ends in "fix " because the message goes on with "the file" for one entry without a hash and
// "those files" for several.
const std::string kNoChecksumAdvice =
    "without a checksum a corrupted or truncated download cannot be detected, and Repair cannot "
    "fix ";

struct HostileCase {
  const char* fixture;
  std::string error;  // exact, or a prefix when it ends in "…"
};

}  // namespace

// A path is judged by where it leads: in Data/../../evil.dll the first ".." undoes Data and the
// second leaves the install folder, while Data/.. ends at the folder itself and is refused as
// well. Control characters appear escaped in the message, so a path cannot break it into lines.
// Sizes are checked one by one and as a sum, which must stay within a signed 64-bit integer.
TEST(ManifestDecode, RefusesHostileAndBrokenManifests) {
  const std::vector<HostileCase> cases = {
      {"escapes-parent.json", "manifest refused: path escapes install dir: Data/../../evil.dll"},
      {"backslash-escape.json", R"(manifest refused: path escapes install dir: Interface\..\..\evil.dll)"},
      {"client-folder-itself.json", "manifest refused: path escapes install dir: Data/.."},
      {"absolute-path.json", "manifest refused: path must be relative: /etc/cron.d/evil"},
      {"drive-letter.json", R"(manifest refused: path must be relative: C:\Windows\System32\evil.dll)"},
      {"unc-path.json", R"(manifest refused: path must be relative: \\server\share\evil.dll)"},
      {"empty-path.json", "manifest refused: empty path"},
      {"nul-in-path.json", R"(manifest refused: the path "Wow.exe\x00x" holds a control character)"},
      {"control-in-path.json",
       R"(manifest refused: the path "Data/patch.MPQ\r\nreplaced Data/common.MPQ" holds a control character)"},
      {"empty-files.json", "manifest lists no files"},
      {"no-files.json", "manifest lists no files"},
      {"one-missing-sha.json",
       "manifest entry \"Data/b.MPQ\" has no sha256: " + kNoChecksumAdvice +
           "the file. Republish the manifest with a hash for every entry"},
      {"many-missing-sha.json",
       R"(3 manifest entries have no sha256, starting with "Data/\"quoted\".MPQ": )" +
           kNoChecksumAdvice + "those files. Republish the manifest with a hash for every entry"},
      {"negative-size.json", R"(manifest entry "Data/a.MPQ" has a negative size (-4))"},
      {"malformed-sha.json",
       R"(manifest entry "Data/a.MPQ" has a malformed sha256 "md5:0cc175b9c0f1b6a831c399e269772661": expected 64 hexadecimal digits)"},
      {"duplicate-path.json", R"(manifest lists "data\\COMMON.mpq" twice)"},
      {"size-as-text.json", "manifest is not valid JSON: files[0].size: expected an integer"},
      {"size-overflow.json", "manifest is not valid JSON: files[0].size: expected a 64-bit integer"},
      {"entry-not-an-object.json", "manifest is not valid JSON: files[1]: expected an object"},
      {"late-bad-entry.json", "manifest is not valid JSON: files[2].size: expected an integer"},
      {"size-total-overflow.json",
       R"(manifest entry "Data/b.MPQ" takes the total size past 9223372036854775807 bytes: the published sizes cannot be right)"},
      {"not-an-object.json", "manifest is not valid JSON: top level: expected an object"},
      {"truncated.json", "manifest is not valid JSON: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto m = decodeManifest(fixtureText(std::string("manifests/") + c.fixture));
    // Leaves the whole test, not just this row, if a manifest is accepted, because there is then
    // no error() to read below.
    ASSERT_FALSE(m);
    // The ellipsis takes three bytes in UTF-8, which is why three are cut off before the prefix is
    // compared.
    if (c.error.ends_with("…"))
      EXPECT_TRUE(m.error().text().starts_with(c.error.substr(0, c.error.size() - 3)))
          << m.error().text();
    else
      EXPECT_EQ(m.error().text(), c.error);
  }
}

TEST(ManifestDecode, MatchesKeysWithoutCaseAndIgnoresWhatFollows) {
  auto m = decodeManifest(fixtureText("manifests/mixed-case-keys.json"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->version, "r7");
  // Decoding keeps the base as published; only resolveBase turns it into a full address.
  EXPECT_EQ(m->baseUrl, "cdn/");
  ASSERT_EQ(m->files.size(), 1u);
  const auto& f = m->files[0];
  EXPECT_EQ(f.path, "Data/a.MPQ");
  EXPECT_EQ(f.size, 4);
  EXPECT_TRUE(f.optional);
  EXPECT_EQ(f.url, "https://mirror.example/a.MPQ");

  // Written back in publication order, leaving out what is empty.
  Manifest plain;
  plain.version = "r7";
  plain.files = {f, ManifestFile{"Data/b.MPQ", 9, std::string(64, 'a')}};
  // Only a file's url and optional keys are left out here: base_url and notes are written even as
  // empty strings. The hash keeps the upper case it was published in.
  EXPECT_EQ(dumpJSON(manifestToJSON(plain), -1),
            R"({"version":"r7","base_url":"","notes":"","files":[)"
            R"({"path":"Data/a.MPQ","size":4,"sha256":"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08","url":"https://mirror.example/a.MPQ","optional":true},)"
            R"({"path":"Data/b.MPQ","size":9,"sha256":")" + std::string(64, 'a') + R"("}]})");
}

TEST(ManifestBase, ResolvesAgainstTheManifestAndAppliesTheTailnetRule) {
  struct Case {
    const char* manifestURL;
    const char* base;
    const char* want;
  };
  // A relative base replaces the last segment of the manifest's path, so "files/" against
  // /downloads/manifest.json gives /downloads/files/. A blank base means the manifest's own
  // folder, without its query. Where a tailnet base is rewritten, scheme, host and port come from
  // the manifest's URL and path and query from the base. This also happens when the manifest came
  // by a ts.net name and the base is a tailnet address; a manifest fetched from a tailnet address
  // leaves the base alone.
  const Case cases[] = {
      {"https://realm.example/downloads/manifest.json?x=1", "", "https://realm.example/downloads/"},
      {"https://realm.example/downloads/manifest.json", "  ", "https://realm.example/downloads/"},
      {"https://realm.example/downloads/manifest.json", "files/", "https://realm.example/downloads/files/"},
      {"https://realm.example/downloads/manifest.json", "/cdn", "https://realm.example/cdn"},
      {"https://realm.example:8443/downloads/manifest.json", "https://cdn.example/c/", "https://cdn.example/c/"},
      // A public manifest never sends downloads onto the tailnet.
      {"https://realm.example/downloads/manifest.json", "http://100.100.1.2:8080/files",
       "https://realm.example/files"},
      {"https://realm.example:444/m.json", "http://[::ffff:100.64.0.1]:81/files?k=v",
       "https://realm.example:444/files?k=v"},
      {"https://realm.example/m.json", "http://korval.tail4c2a.ts.net/files/", "https://realm.example/files/"},
      // A manifest fetched over the tailnet keeps its tailnet base.
      {"http://100.64.0.9/m.json", "http://korval.tail4c2a.ts.net/files/", "http://korval.tail4c2a.ts.net/files/"},
      {"http://korval.tail4c2a.ts.net/m.json", "http://100.101.102.103:8080/files",
       "http://korval.tail4c2a.ts.net/files"},
      {"http://100.64.0.9/m.json", "http://100.101.102.103:8080/files", "http://100.101.102.103:8080/files"},
      // Outside 100.64.0.0/10 nothing is rewritten.
      {"https://realm.example/m.json", "http://100.128.0.1/files", "http://100.128.0.1/files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.manifestURL) + " + " + c.base);
    // resolveBase overwrites baseUrl in place, so each row needs a manifest of its own.
    Manifest m;
    m.baseUrl = c.base;
    auto st = m.resolveBase(c.manifestURL);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(m.baseUrl, c.want);
  }

  Manifest m;
  auto bad = m.resolveBase("not a url");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("cannot parse manifest URL \"not a url\": "));
}

TEST(ManifestBase, TailnetTests) {
  EXPECT_TRUE(isTailnetHost("100.64.0.0"));
  EXPECT_TRUE(isTailnetHost("100.127.255.255"));
  EXPECT_TRUE(isTailnetHost("::ffff:100.100.0.1"));
  EXPECT_FALSE(isTailnetHost("100.128.0.0"));
  EXPECT_FALSE(isTailnetHost("fd7a:115c:a1e0::1"));
  EXPECT_FALSE(isTailnetHost("korval.tail4c2a.ts.net"));
  EXPECT_TRUE(isTailnetName("x.ts.net"));
  EXPECT_TRUE(isTailnetName("A.TS.NET"));
  EXPECT_FALSE(isTailnetName("ts.net"));
  EXPECT_FALSE(isTailnetName("ts.net.example"));
}

TEST(ManifestURL, JoinsBaseAndPathWithOneSlash) {
  // Built by hand, so it skips decodeManifest, which would refuse a path with a leading slash.
  // resolveURL drops that slash and all those at the end of the base.
  ManifestFile f{"/Data/x.mpq", 1, ""};
  EXPECT_EQ(f.resolveURL("https://r.example/d/"), "https://r.example/d/Data/x.mpq");
  EXPECT_EQ(f.resolveURL("https://r.example/d///"), "https://r.example/d/Data/x.mpq");
  f.path = "Data\\enUS\\x.mpq";  // the manifest's other folder separator
  EXPECT_EQ(f.resolveURL("https://r.example/d"), "https://r.example/d/Data/enUS/x.mpq");
  // An explicit url wins over both the base and the path.
  f.url = "https://mirror.example/x";
  EXPECT_EQ(f.resolveURL("https://r.example/d/"), "https://mirror.example/x");
}

// The path is a file name, not a URL: what a request cannot carry is encoded, the base (a URL
// already) is not touched, and an explicit url is encoded with its query kept as a query.
TEST(ManifestURL, EncodesWhatARequestCannotCarry) {
  ManifestFile f{"Interface/AddOns/RaidTimers/Sounds/pull timer.ogg", 1, ""};
  EXPECT_EQ(f.resolveURL("https://r.example/d%20x/"),
            "https://r.example/d%20x/Interface/AddOns/RaidTimers/Sounds/pull%20timer.ogg");
  // Left as they are, "#" would start a fragment and "?" a query, and the server would be asked
  // for a shorter name. The bare "%" has to become %25, or it would be read as the start of an
  // escape.
  f.path = "Sounds/#1 ?100%.ogg";
  EXPECT_EQ(f.resolveURL("https://r.example/d/"), "https://r.example/d/Sounds/%231%20%3F100%25.ogg");
  // A name is never already encoded: "%ce" in it is three characters of the name.
  f.path = "Interface/AddOns/Kit/per%cent%2F.lua";
  EXPECT_EQ(f.resolveURL("https://r.example/d/"), "https://r.example/d/Interface/AddOns/Kit/per%25cent%252F.lua");
  f.url = "https://mirror.example/Sounds/pull timer.ogg?sig=a b";
  EXPECT_EQ(f.resolveURL("https://r.example/d/"), "https://mirror.example/Sounds/pull%20timer.ogg?sig=a%20b");
  // An explicit url is an address, written as its publisher meant it: its escapes stay.
  f.url = "https://mirror.example/per%25cent.lua?sig=%2Fx";
  EXPECT_EQ(f.resolveURL("https://r.example/d/"), "https://mirror.example/per%25cent.lua?sig=%2Fx");
}

namespace {

// A manifest server on a free loopback port whose reply each test sets.
class ManifestServer {
 public:
  ManifestServer() {
    // The handler runs on a thread of the server while the test sets the next reply, so both sides
    // take mu_.
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      cacheControl_ = req.get_header_value("Cache-Control");
      res.status = status_;
      // HTTP allows no body in a 304 reply.
      if (status_ != 304) res.set_content(body_, "application/json");
    });
    // One request per connection, so teardown need not wait for idle ones. (A keep-alive
    // timeout of 0 would do that too, but also drops a first request slower than 10 ms.)
    server_.set_keep_alive_max_count(1);
    // Bound before the thread starts, so the port is known and no longer changes once url() can be
    // called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The constructor then waits until the server reports that it is running. A test may send its
    // first request, or destroy the server, right after construction, and stop() needs a running
    // server to end the thread that the destructor joins.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ManifestServer() {
    server_.stop();
    thread_.join();
  }
  void reply(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string cacheControl() {
    std::lock_guard lock(mu_);
    return cacheControl_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::string body_, cacheControl_;
};

// Has no base_url, so the fetched manifest's base becomes the folder of its own address.
const std::string kGood =
    R"({"version":"1","files":[{"path":"Data/a.MPQ","size":4,"sha256":")" + std::string(64, 'c') + R"("}]})";

}  // namespace

TEST(FetchManifest, FetchesValidatesAndResolvesTheBase) {
  ManifestServer srv;
  srv.reply(200, kGood);
  auto m = fetchManifest(srv.url("/downloads/manifest.json?x=1"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->baseUrl, srv.url("/downloads/"));
  EXPECT_EQ(m->files.at(0).resolveURL(m->baseUrl), srv.url("/downloads/Data/a.MPQ"));
  // Asks caches on the way to check with the server before they answer, so that an old manifest is
  // not taken for the current one.
  EXPECT_EQ(srv.cacheControl(), "no-cache");

  srv.reply(200, fixtureText("manifests/escapes-parent.json"));
  auto hostile = fetchManifest(srv.url("/m.json"));
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().text(), "manifest refused: path escapes install dir: Data/../../evil.dll");
}

// The body is a valid manifest in each reply but the 304, so the refusal can only come from the
// status. Even 206 fails, since it announces just a part of the document.
TEST(FetchManifest, AnythingButTwoHundredIsAFailure) {
  ManifestServer srv;
  for (int status : {206, 304, 404, 500}) {
    srv.reply(status, kGood);
    auto m = fetchManifest(srv.url("/m.json"));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), "update server returned HTTP " + std::to_string(status));
  }
}

TEST(FetchManifest, CutsTheBodyAtSixtyFourMebibytes) {
  ManifestServer srv;
  // A valid document padded past the limit is refused, naming the limit …
  auto padded = [&](size_t total) {
    // The spaces go between the file list and the closing brace, so the text is valid JSON of
    // exactly total bytes. If the body were merely cut at the limit, the brace would be lost and
    // the error would speak of bad JSON instead of the size.
    std::string head = R"({"files":[{"path":"a","size":1,"sha256":")" + std::string(64, 'c') + R"("}])";
    return head + std::string(total - head.size() - 1, ' ') + "}";
  };
  srv.reply(200, padded(kManifestBodyLimit + 1));
  auto big = fetchManifest(srv.url("/m.json"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "manifest is larger than the 64 MiB limit (67108864 bytes) the launcher reads");
  // … and one that fits exactly is read.
  srv.reply(200, padded(kManifestBodyLimit));
  auto exact = fetchManifest(srv.url("/m.json"));
  EXPECT_TRUE(exact) << exact.error().text();
}

TEST(FetchManifest, UnreachableServerAndBadURL) {
  uint16_t port;
  {
    ManifestServer gone;  // a port that was just free and now has no listener
    port = uint16_t(std::stoi(gone.url("").substr(17)));
  }
  auto m = fetchManifest("http://127.0.0.1:" + std::to_string(port) + "/m.json");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().text().starts_with("cannot reach the update server: ")) << m.error().text();

  auto bad = fetchManifest("no scheme here");
  ASSERT_FALSE(bad);
  // A malformed address must not be reported as a server that is down.
  EXPECT_FALSE(bad.error().text().starts_with("cannot reach"));
}
