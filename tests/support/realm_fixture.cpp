/*
 * Runs the devrealm program as a child process and drives it over HTTP. start() picks or generates
 * the folder to serve, then launch() spawns the server and polls a port file in the scratch folder
 * until the real port appears there. From then on port_ is the base of the URLs, and the control
 * methods are thin wrappers that send one request through call() and turn its outcome into a
 * Status or parsed JSON. restart() reuses the port, folder and arguments kept in the object.
 */
#include "support/realm_fixture.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/http.h"
#include "base/text.h"
#include "support/host_process.h"

namespace korval::testkit {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An unreadable file counts as empty, so launch() can poll for a port file that does not exist yet
// without treating that as an error.
std::string slurp(const fs::path& path) {
  auto text = readFile(path);
  return text ? *text : "";
}

}  // namespace

std::string devrealmBinary() { return std::string(KORVAL_HOST_BINARY_DIR) + "/devrealm"; }

// Blocks until the generator has exited, so the folder is complete when this returns success. Any
// nonzero exit status becomes an error.
Status generateClient(const fs::path& dir, int64_t size, uint64_t seed, int64_t files) {
  std::vector<std::string> argv = {devrealmBinary(), "generate", "--out", hostPath(dir),
                                   "--size", std::to_string(size), "--seed", std::to_string(seed)};
  if (files > 0) argv.insert(argv.end(), {"--files", std::to_string(files)});
  auto pid = startHostProcess(argv, true);
  if (!pid) return std::unexpected(pid.error());
  auto status = waitHostProcess(*pid);
  if (!status) return std::unexpected(status.error());
  if (*status != 0) return fail(fmt::format("devrealm generate ended with status {}", *status));
  return {};
}

Result<std::unique_ptr<DevRealm>> DevRealm::start(DevRealmOptions options) {
  std::unique_ptr<DevRealm> realm(new DevRealm);
  realm->scratch_ = std::make_unique<ScratchDir>();
  realm->dir_ = options.dir;
  // A folder given by the caller is served as it is, and clientSize, seed and files are then
  // ignored. Otherwise the client is generated inside the scratch folder and disappears with it.
  if (realm->dir_.empty()) {
    realm->dir_ = realm->scratch_->path() / "client";
    if (auto st = generateClient(realm->dir_, options.clientSize, options.seed, options.files); !st)
      return std::unexpected(st.error());
  }
  realm->extraArgs_ = options.args;
  // Port 0 lets the system choose a free port, which launch() learns from the port file. On
  // failure the returned error also destroys realm, whose destructor stops a process that is still
  // running.
  if (auto st = realm->launch("127.0.0.1:0"); !st) return std::unexpected(st.error());
  return realm;
}

Status DevRealm::launch(const std::string& listen) {
  fs::path portFile = scratch_->path() / "port";
  std::error_code ec;
  // A restart reuses the same file name. Without this removal the loop below would read the
  // previous run's port at once and report success before the new process listens.
  fs::remove(portFile, ec);
  std::vector<std::string> argv = {devrealmBinary(), "serve", "--dir", hostPath(dir_),
                                   "--listen", listen, "--port-file", hostPath(portFile)};
  argv.insert(argv.end(), extraArgs_.begin(), extraArgs_.end());
  auto pid = startHostProcess(argv);
  if (!pid) return std::unexpected(pid.error());
  pid_ = *pid;

  // Hashing a large client takes a while before the port is bound.
  auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    // Checking for an exit in each round reports a failed start at once instead of after the full
    // 60 s. pid_ is reset because that process is gone and must not be signalled later.
    if (auto status = hostProcessExited(pid_)) {
      pid_ = -1;
      return fail(fmt::format("devrealm serve ended with status {} before listening", *status));
    }
    std::string text = trimSpace(slurp(portFile));
    // Empty text means the port is not written yet, so polling goes on. A file holding "43127" and
    // a newline is trimmed and sets port_ to 43127.
    if (!text.empty()) {
      port_ = std::stoi(text);
      return {};
    }
    std::this_thread::sleep_for(10ms);
  }
  // pid_ stays set here, since the process may still be running and the destructor has to stop it.
  return fail("devrealm serve did not start listening within 60 s");
}

void DevRealm::stop() {
  stopHostProcess(pid_, HostSignal::Kill);
  pid_ = -1;
}

// stop() clears pid_ but leaves port_, so the new process listens where the old one did and URLs
// handed out earlier work again.
Status DevRealm::restart() {
  stop();
  return launch(fmt::format("127.0.0.1:{}", port_));
}

// The body runs before the members are destroyed, so the process is stopped before scratch_
// deletes the folder it may be serving.
DevRealm::~DevRealm() { stopHostProcess(pid_, HostSignal::Terminate); }

std::string DevRealm::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::string DevRealm::fileUrl(std::string_view rel) const {
  return url("/downloads/" + std::string(rel));
}

// Only status 200 is success; another status becomes an error that carries the method, path and
// response body, so a failed control call explains itself in the test output.
Result<std::string> DevRealm::call(const std::string& method, const std::string& path,
                                   const std::string& body) const {
  http::Request request;
  request.method = method;
  request.url = url(path);
  request.body = body;
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  request.timeout = 30s;
  auto response = http::Client::download().perform(request);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200)
    return fail(fmt::format("{} {}: HTTP {}: {}", method, path, response->status, trimSpace(response->body)));
  return response->body;
}

Status DevRealm::addFault(const json& rule) {
  auto r = call("POST", "/_faults", rule.dump());
  if (!r) return std::unexpected(r.error());
  return {};
}

Status DevRealm::clearFaults() {
  auto r = call("DELETE", "/_faults");
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<json> DevRealm::requests(std::string_view path) const {
  std::string query = path.empty() ? "" : "?path=" + std::string(path);
  auto body = call("GET", "/_requests" + query);
  if (!body) return std::unexpected(body.error());
  return parseJSON(*body);
}

Result<json> DevRealm::crashUploads() const {
  auto body = call("GET", "/_crash");
  if (!body) return std::unexpected(body.error());
  return parseJSON(*body);
}

Status DevRealm::clearRequests() {
  auto r = call("DELETE", "/_requests");
  if (!r) return std::unexpected(r.error());
  return {};
}

Status DevRealm::republishAddons() {
  auto r = call("POST", "/_addons/republish");
  if (!r) return std::unexpected(r.error());
  return {};
}

Status DevRealm::republishPacks() {
  auto r = call("POST", "/_packs/republish");
  if (!r) return std::unexpected(r.error());
  return {};
}

Status DevRealm::republishRenderers() {
  auto r = call("POST", "/_renderers/republish");
  if (!r) return std::unexpected(r.error());
  return {};
}

Status DevRealm::republish() {
  auto r = call("POST", "/_republish");
  if (!r) return std::unexpected(r.error());
  return {};
}

// status is what the stored document carries, not the expected outcome of this call: with 404
// here, the POST itself must still be answered with 200.
Status DevRealm::putDocument(std::string_view path, std::string body, int status) {
  json doc = {{"path", std::string(path)}, {"status", status}, {"body", std::move(body)}};
  auto r = call("POST", "/_documents", doc.dump());
  if (!r) return std::unexpected(r.error());
  return {};
}

Status DevRealm::removeDocuments() {
  auto r = call("DELETE", "/_documents");
  if (!r) return std::unexpected(r.error());
  return {};
}

Status DevRealm::push(const json& event, int times) {
  auto r = call("POST", "/_push?times=" + std::to_string(times), event.dump());
  if (!r) return std::unexpected(r.error());
  return {};
}

Status DevRealm::dropPushStreams() {
  auto r = call("POST", "/_push/drop");
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<json> DevRealm::pushState() const {
  auto body = call("GET", "/_push");
  if (!body) return std::unexpected(body.error());
  return parseJSON(*body);
}

// A failed ASSERT in SetUp makes GoogleTest skip the test body, so tests can use realm without a
// null check.
void RealmTest::SetUp() {
  auto started = DevRealm::start(realmOptions());
  ASSERT_TRUE(started) << started.error().text();
  realm = std::move(*started);
}

}  // namespace korval::testkit
