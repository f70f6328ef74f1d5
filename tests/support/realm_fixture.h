// The project's test realm on loopback for any test program (`devrealm serve` with a
// generated client, its fault rules and request log), on a free port in a scratch folder of
// its own and stopped when the object goes. Under Wine it is the Linux build's, started as a
// program of the build machine (support/host_process.h); folders passed in args are given as
// hostPath names them.
//
//   auto realm = DevRealm::start({.clientSize = 64 << 20});
//   ASSERT_TRUE(realm) << realm.error().text();
//   (*realm)->addFault({{"kind", "drop_after"}, {"value", 1 << 20}, {"times", 1}});
//   ... sync from (*realm)->manifestUrl() ...
//   auto log = (*realm)->requests("/downloads/Data/common.MPQ");
//
// Or derive a test suite from RealmTest, which starts one realm per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "support/host_process.h"
#include "support/scratch_dir.h"

namespace korval::testkit {

namespace fs = std::filesystem;

// The test realm program: build/devrealm of this build tree; for the Windows build the Linux
// build's (a path of the build machine).
std::string devrealmBinary();

// `devrealm generate`: a deterministic fake client of exactly size bytes in dir; with files
// > 0, that many equal files under Data/files/ instead.
Status generateClient(const fs::path& dir, int64_t size, uint64_t seed = 1, int64_t files = 0);

struct DevRealmOptions {
  int64_t clientSize = 4 << 20;   // the generated client's size ...
  uint64_t seed = 1;
  int64_t files = 0;              // ... or that many equal files (see generateClient)
  fs::path dir;                   // serve this folder as it is instead of generating one
  std::vector<std::string> args;  // more `devrealm serve` options: {"--fault", "rate=1M"}
};

class DevRealm {
 public:
  static Result<std::unique_ptr<DevRealm>> start(DevRealmOptions options = {});
  ~DevRealm();  // SIGTERM, then SIGKILL after 5 s
  DevRealm(const DevRealm&) = delete;
  DevRealm& operator=(const DevRealm&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "") const;  // "http://127.0.0.1:PORT" + path
  std::string manifestUrl() const { return url("/downloads/manifest.json"); }
  std::string fileUrl(std::string_view rel) const;   // url("/downloads/" + rel)
  const fs::path& clientDir() const { return dir_; }  // the served folder

  // An outage: every service of the realm gone at once (killed, open connections cut).
  void stop();
  // Back on the same port, with the same folder and options (fault rules start empty).
  Status restart();

  // The realm's control endpoints (see tools/devrealm/README.md).
  Status addFault(const json& rule);  // one rule object or an array of them
  Status clearFaults();
  Result<json> requests(std::string_view path = "") const;  // the request log, oldest first
  Result<json> crashUploads() const;  // what its crash receiver got, oldest first
  Status clearRequests();
  Status republish();  // after changing files in clientDir()
  // The add-on bundle (serve --addons DIR): its live and developer lists, and publishing the
  // folder again after a test changed it.
  std::string addonListUrl() const { return url("/addons/manifest.json"); }
  std::string devAddonListUrl() const { return url("/addons/manifest-dev.json"); }
  Status republishAddons();
  // The packs published with `serve --packs DIR`.
  std::string packIndexUrl() const { return url("/downloads/packs/index.json"); }
  Status republishPacks();  // after changing the packs folder
  Status putDocument(std::string_view path, std::string body, int status = 200);
  Status removeDocuments();  // every document put in place
  // The developer build (serve --dev-dir DIR): its manifest beside the live one, and new
  // bodies for the two renderer variants of its catalogue.
  std::string devManifestUrl() const { return url("/downloads/manifest-dev.json"); }
  Status republishRenderers();

  // The push service: the launcher's stream address, announcements (times > 1: a flood),
  // cutting every open stream off, and {"streams", "opened", "announced"}.
  std::string pushUrl() const { return url("/launcher,launcher-dev/sse"); }
  Status push(const json& event, int times = 1);
  Status dropPushStreams();
  Result<json> pushState() const;

 private:
  DevRealm() = default;
  Result<std::string> call(const std::string& method, const std::string& path,
                           const std::string& body = "") const;

  Status launch(const std::string& listen);  // serve on listen ("HOST:PORT"), wait for the port

  std::unique_ptr<ScratchDir> scratch_;
  fs::path dir_;
  std::vector<std::string> extraArgs_;
  int pid_ = -1;
  int port_ = 0;
};

// One realm with a generated client per test; override realmOptions() to change it.
class RealmTest : public ::testing::Test {
 protected:
  virtual DevRealmOptions realmOptions() const { return {}; }
  void SetUp() override;
  void TearDown() override { realm.reset(); }

  std::unique_ptr<DevRealm> realm;
};

}  // namespace korval::testkit
