// File names that a request line cannot carry as they are, through the real manifest fetch
// and transfer code to the test realm and to nginx: every file arrives byte-identical, and
// the server decoded each request to the manifest's own path. The manifest address itself
// holds a space in its path and in its query.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "base/http.h"
#include "support/nginx_fixture.h"
#include "support/realm_fixture.h"
#include "sync/config_target.h"
#include "sync/sync_support.h"
#include "sync/transfer.h"

using namespace korval;
using namespace korval::testkit;

namespace {

// Each byte a path must not carry literally, in a name as a publisher might write it.
const std::vector<std::string> kNames = {
    "Interface/AddOns/RaidTimers/Sounds/pull timer.ogg",
    "Sounds/say \"go\".ogg",
    "Sounds/<boss>.ogg",
    "Sounds/{skull}.ogg",
    "Sounds/left|right.ogg",
    "Sounds/up^.ogg",
    "Sounds/`tick`.ogg",
    "Sounds/#1.ogg",
    "Sounds/why?.ogg",
    "Sounds/100% done.ogg",
    "Interface/AddOns/Kit/per%cent.lua",  // "%ce" is no escape in a file name
    "Sounds/Grüße.ogg",
};

// Every name with contents of its own, written below dir.
std::map<std::string, std::string> writeNamedFiles(const fs::path& dir) {
  std::map<std::string, std::string> contents;
  uint32_t seed = 1;
  for (const auto& name : kNames) {
    contents[name] = bytesOf(1000 + seed * 37, seed);
    writeText(dir / name, contents[name]);
    ++seed;
  }
  return contents;
}

// Fetches the manifest at address and every file it lists, one attempt each, and compares
// each file with what was published.
void syncAndCompare(const std::string& address, const std::map<std::string, std::string>& contents) {
  auto m = fetchManifest(address);
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_EQ(m->files.size(), kNames.size());
  SyncFixture fx;
  std::atomic<bool> cancel{false};
  SyncTarget target = syncTargetOf(*fx.cfg);
  FetchContext ctx{target, http::Client::download(), cancel, {}, {}};
  for (const auto& f : m->files) {
    SCOPED_TRACE(f.path);
    auto published = contents.find(f.path);
    ASSERT_NE(published, contents.end());
    auto st = fetch(ctx, *m, {}, f);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(readText(fx.at(f.path)), published->second);
  }
}

// A value as nginx writes it into its access log: '"', '\' and bytes outside printable ASCII
// as \xXX.
std::string nginxLogged(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
      out += fmt::format("\\x{:02X}", c);
    else
      out += char(c);
  }
  return out;
}

}  // namespace

TEST(RequestNames, TheTestRealmDecodesEachRequestToTheManifestPath) {
  ScratchDir published;
  auto contents = writeNamedFiles(published.path());
  auto realm = testkit::DevRealm::start({.dir = published.path(), .args = {"--prefix", "/down loads"}});
  ASSERT_TRUE(realm) << realm.error().text();

  syncAndCompare((*realm)->url("/down loads/manifest.json?channel=live now"), contents);

  auto log = (*realm)->requests();
  ASSERT_TRUE(log) << log.error().text();
  std::set<std::string> served;
  for (const auto& r : *log)
    if (r.value("method", "") == "GET" && r.value("status", 0) == 200) served.insert(r.value("path", ""));
  EXPECT_TRUE(served.count("/down loads/manifest.json"));  // the query stayed a query
  for (const auto& name : kNames) EXPECT_TRUE(served.count("/down loads/" + name)) << name;
}

TEST(RequestNames, NginxDecodesEachRequestToTheManifestPath) {
  if (!testkit::nginxAvailable()) GTEST_SKIP() << "nginx is not installed";
  ScratchDir root;
  auto contents = writeNamedFiles(root.path() / "down loads");
  Manifest manifest;
  for (const auto& name : kNames) manifest.files.push_back(entryFor(name, contents[name]));
  writeText(root.path() / "down loads" / "manifest.json", dumpJSON(manifestToJSON(manifest)));
  auto nginx = testkit::Nginx::start({.root = root.path()});
  ASSERT_TRUE(nginx) << nginx.error().text();

  syncAndCompare((*nginx)->url("/down loads/manifest.json?channel=live now"), contents);

  // METHOD URI "RANGE" STATUS BYTES, with the URI as nginx decoded it.
  auto lines = (*nginx)->accessLines();
  auto logged = [&](const std::string& path, size_t bytes) {
    std::string want = fmt::format("GET /down loads/{} \"-\" 200 {}", nginxLogged(path), bytes);
    return std::find(lines.begin(), lines.end(), want) != lines.end();
  };
  for (const auto& name : kNames) EXPECT_TRUE(logged(name, contents[name].size())) << name;
}
