/*
 * Runs a real nginx as a child process on a free loopback port, with its config, logs and
 * temporary files in a scratch folder of its own. start() picks a port, writes the config,
 * launches nginx and polls until a connection is accepted or the process ends. The server object
 * is handed out only after a connection succeeded, and its destructor stops the process.
 */
#include "support/nginx_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/process.h"
#include "base/text.h"
#include "support/host_process.h"

namespace korval::testkit {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Binding port 0 lets the kernel choose a free port, which getsockname reads back. The socket is
// closed before returning, so nothing reserves the port for the caller.
Result<int> freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::fromErrno("socket", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, because close() may change errno.
    int err = errno;
    ::close(fd);
    return fail(Error::fromErrno("cannot find a free port", err));
  }
  ::close(fd);
  return int(ntohs(addr.sin_port));
}

// Connects without sending a request, so the probes leave no lines in the access log.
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


}  // namespace

// An ordinary user's PATH often lacks /usr/sbin, so that place is looked at as well; start() falls
// back to the same path.
bool nginxAvailable() {
  return !findInPath("nginx").empty() || fs::exists("/usr/sbin/nginx");
}

namespace {

std::string nginxConfig(const fs::path& dir, const NginxOptions& o, int port) {
  std::string d = dir.string();
  std::string server;
  // A negative value leaves the directive out, while 0 is written and turns byte ranges off in
  // nginx.
  if (o.maxRanges >= 0) server += fmt::format("    max_ranges {};\n", o.maxRanges);
  if (!o.limitRate.empty()) server += fmt::format("    limit_rate {};\n", o.limitRate);
  // With "daemon off" nginx stays in the foreground, so the process id from startProcess remains
  // the server's. The temporary paths are set because the built-in ones may not be writable for
  // the user running the tests. Doubled braces come out as single ones.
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
    // An "Address already in use" left from the attempt before would make a different failure look
    // like another lost race.
    fs::remove(dir / "error.log", ec);
    // The -e option covers messages from before the config is read, which would otherwise go to
    // nginx's built-in log path.
    auto pid = startProcess({binary, "-p", dir.string() + "/", "-c", conf.string(), "-e",
                             (dir / "error.log").string()},
                            {.quiet = true});
    if (!pid) return std::unexpected(pid.error());
    auto deadline = Clock::now() + 10s;
    bool lostRace = false;
    while (Clock::now() < deadline) {
      // A status here means that the child has been collected, so the ways out of this block have
      // no process left to stop.
      if (auto status = hostProcessExited(*pid)) {
        std::string log = readText(dir / "error.log");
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
    // Here nginx still runs but never accepted a connection. Its process id has not been stored in
    // server, whose destructor would not end it, so it is killed here.
    if (!lostRace) {
      stopHostProcess(*pid, HostSignal::Kill);
      return fail("nginx did not start listening within 10 s");
    }
  }
  return fail("nginx could not get a free port");
}

// Terminate lets the nginx master process take its workers down with it. This body runs before the
// members are destroyed, so the wait for nginx comes before the scratch folder goes.
Nginx::~Nginx() { stopHostProcess(pid_, HostSignal::Terminate); }

std::string Nginx::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::vector<std::string> Nginx::accessLines() const {
  std::vector<std::string> lines;
  for (auto& line : split(readText(scratch_->path() / "access.log"), '\n'))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace korval::testkit
