#include "support/realm_fixture.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/http.h"
#include "base/process.h"
#include "base/text.h"

namespace korval::testkit {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends a child we started: the signal, a grace period, then SIGKILL; always reaped.
void stopChild(int pid, int sig) {
  if (pid <= 0) return;
  ::kill(pid, sig);
  auto deadline = Clock::now() + 5s;
  int status = 0;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// The exit status when the child has ended (it is then reaped), else nothing.
std::optional<int> exited(int pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result<int> freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::fromErrno("socket", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return fail(Error::fromErrno("cannot find a free port", err));
  }
  ::close(fd);
  return int(ntohs(addr.sin_port));
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string slurp(const fs::path& path) {
  auto text = readFile(path);
  return text ? *text : "";
}

}  // namespace

fs::path devrealmBinary() { return fs::path(KORVAL_BINARY_DIR) / "devrealm"; }

Status generateClient(const fs::path& dir, int64_t size, uint64_t seed, int64_t files) {
  std::vector<std::string> argv = {devrealmBinary().string(), "generate", "--out", dir.string(),
                                   "--size", std::to_string(size), "--seed", std::to_string(seed)};
  if (files > 0) argv.insert(argv.end(), {"--files", std::to_string(files)});
  auto pid = startProcess(argv, {.quiet = true});
  if (!pid) return std::unexpected(pid.error());
  auto status = waitProcess(*pid);
  if (!status) return std::unexpected(status.error());
  if (*status != 0) return fail(fmt::format("devrealm generate ended with status {}", *status));
  return {};
}

Result<std::unique_ptr<DevRealm>> DevRealm::start(DevRealmOptions options) {
  std::unique_ptr<DevRealm> realm(new DevRealm);
  realm->scratch_ = std::make_unique<ScratchDir>();
  realm->dir_ = options.dir;
  if (realm->dir_.empty()) {
    realm->dir_ = realm->scratch_->path() / "client";
    if (auto st = generateClient(realm->dir_, options.clientSize, options.seed, options.files); !st)
      return std::unexpected(st.error());
  }
  realm->extraArgs_ = options.args;
  if (auto st = realm->launch("127.0.0.1:0"); !st) return std::unexpected(st.error());
  return realm;
}

Status DevRealm::launch(const std::string& listen) {
  fs::path portFile = scratch_->path() / "port";
  std::error_code ec;
  fs::remove(portFile, ec);
  std::vector<std::string> argv = {devrealmBinary().string(), "serve", "--dir", dir_.string(),
                                   "--listen", listen, "--port-file", portFile.string()};
  argv.insert(argv.end(), extraArgs_.begin(), extraArgs_.end());
  auto pid = startProcess(argv);
  if (!pid) return std::unexpected(pid.error());
  pid_ = *pid;

  // Hashing a large client takes a while before the port is bound.
  auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    if (auto status = exited(pid_)) {
      pid_ = -1;
      return fail(fmt::format("devrealm serve ended with status {} before listening", *status));
    }
    std::string text = trimSpace(slurp(portFile));
    if (!text.empty()) {
      port_ = std::stoi(text);
      return {};
    }
    std::this_thread::sleep_for(10ms);
  }
  return fail("devrealm serve did not start listening within 60 s");
}

void DevRealm::stop() {
  stopChild(pid_, SIGKILL);
  pid_ = -1;
}

Status DevRealm::restart() {
  stop();
  return launch(fmt::format("127.0.0.1:{}", port_));
}

DevRealm::~DevRealm() { stopChild(pid_, SIGTERM); }

std::string DevRealm::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::string DevRealm::fileUrl(std::string_view rel) const {
  return url("/downloads/" + std::string(rel));
}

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

bool nginxAvailable() {
  return !findInPath("nginx").empty() || fs::exists("/usr/sbin/nginx");
}

namespace {

std::string nginxConfig(const fs::path& dir, const NginxOptions& o, int port) {
  std::string d = dir.string();
  std::string server;
  if (o.maxRanges >= 0) server += fmt::format("    max_ranges {};\n", o.maxRanges);
  if (!o.limitRate.empty()) server += fmt::format("    limit_rate {};\n", o.limitRate);
  return fmt::format(
      "daemon off;\n"
      "{user}"
      "worker_processes {workers};\n"
      "pid {d}/nginx.pid;\n"
      "error_log {d}/error.log warn;\n"
      "events {{ worker_connections 1024; }}\n"
      "http {{\n"
      "  log_format ranges '$request_method $uri \"$http_range\" $status $body_bytes_sent';\n"
      "  access_log {access};\n"
      "  client_body_temp_path {d}/body;\n"
      "  proxy_temp_path {d}/proxy;\n"
      "  fastcgi_temp_path {d}/fastcgi;\n"
      "  uwsgi_temp_path {d}/uwsgi;\n"
      "  scgi_temp_path {d}/scgi;\n"
      "  types {{ application/json json; }}\n"
      "  default_type application/octet-stream;\n"
      "  sendfile on;\n"
      "  keepalive_requests 100000;\n"
      "  server {{\n"
      "    listen 127.0.0.1:{port};\n"
      "    server_name localhost;\n"
      "    root {root};\n"
      "{server}"
      "    location / {{ }}\n"
      "  }}\n"
      "}}\n",
      fmt::arg("user", ::geteuid() == 0 ? "user root;\n" : ""), fmt::arg("workers", o.workers),
      fmt::arg("d", d), fmt::arg("port", port), fmt::arg("root", o.root.string()),
      fmt::arg("server", server),
      fmt::arg("access", o.accessLog ? d + "/access.log ranges" : std::string("off")));
}

}  // namespace

Result<std::unique_ptr<Nginx>> Nginx::start(NginxOptions options) {
  std::string binary = findInPath("nginx");
  if (binary.empty()) binary = "/usr/sbin/nginx";
  std::unique_ptr<Nginx> server(new Nginx);
  server->scratch_ = std::make_unique<ScratchDir>();
  const fs::path dir = server->scratch_->path();
  // The port is chosen before nginx binds it; another process may take it in between, so
  // a start that loses that race tries again on another port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = freeLoopbackPort();
    if (!port) return std::unexpected(port.error());
    fs::path conf = dir / "nginx.conf";
    if (auto st = writeFileAtomic(conf, nginxConfig(dir, options, *port)); !st)
      return std::unexpected(st.error());
    std::error_code ec;
    fs::remove(dir / "error.log", ec);
    auto pid = startProcess({binary, "-p", dir.string() + "/", "-c", conf.string(), "-e",
                             (dir / "error.log").string()},
                            {.quiet = true});
    if (!pid) return std::unexpected(pid.error());
    auto deadline = Clock::now() + 10s;
    bool lostRace = false;
    while (Clock::now() < deadline) {
      if (auto status = exited(*pid)) {
        std::string log = slurp(dir / "error.log");
        if (log.find("Address already in use") != std::string::npos) {
          lostRace = true;
          break;
        }
        return fail(fmt::format("nginx ended with status {}: {}", *status, trimSpace(log)));
      }
      if (accepts(*port)) {
        server->pid_ = *pid;
        server->port_ = *port;
        return server;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (!lostRace) {
      stopChild(*pid, SIGKILL);
      return fail("nginx did not start listening within 10 s");
    }
  }
  return fail("nginx could not get a free port");
}

Nginx::~Nginx() { stopChild(pid_, SIGTERM); }

std::string Nginx::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::vector<std::string> Nginx::accessLines() const {
  std::vector<std::string> lines;
  for (auto& line : split(slurp(scratch_->path() / "access.log"), '\n'))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void RealmTest::SetUp() {
  auto started = DevRealm::start(realmOptions());
  ASSERT_TRUE(started) << started.error().text();
  realm = std::move(*started);
}

}  // namespace korval::testkit
