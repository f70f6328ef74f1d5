/*
 * Lets update tests run without real waiting or outside servers. Code under test calls waitFor,
 * which jumps simulated time to the next scheduled action or to the limit and runs due actions on
 * the calling thread. The web server answers on threads of its own from a table that tests may
 * change between requests, and records what it saw. Clock and server each guard their state with a
 * mutex and hand out copies.
 */
#include "updates/updates_support.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace korval::testkit {

// ---- FakeClock ----------------------------------------------------------------------------

Clock::TimePoint FakeClock::now() {
  std::lock_guard lock(mu_);
  ++reads_;
  return kStart + now_;
}

int FakeClock::reads() {
  std::lock_guard lock(mu_);
  return reads_;
}

// With a limit of 900s from 0s and an action at 30s that raises the signal, time jumps to 30s, the
// action runs, and the next pass returns Signalled at 30s.
WaitEnd FakeClock::waitFor(WakeSignal* signal, Duration limit, std::stop_token stop) {
  std::unique_lock lock(mu_);
  const Duration startedAt = now_;
  auto finish = [&](WaitEnd end) {
    waits_.push_back({limit, startedAt, now_, end});
    return end;
  };
  for (;;) {
    // Stop is tested before the signal, so a wait that finds both ends as Stopped and leaves the
    // signal untaken.
    if (stop.stop_requested()) return finish(WaitEnd::Stopped);
    if (signal && signal->take()) return finish(WaitEnd::Signalled);
    std::optional<Duration> deadline;
    if (limit != kForever) deadline = startedAt + limit;
    auto next = scheduled_.begin();
    // An action due exactly at the deadline still runs before the wait can elapse.
    if (next != scheduled_.end() && (!deadline || next->first <= *deadline)) {
      // An action already overdue after advance() runs at the current time instead of setting the
      // clock back.
      now_ = std::max(now_, next->first);
      auto action = std::move(next->second);
      scheduled_.erase(next);
      // Actions may call at() or elapsed(), which lock mu_ again; holding it here would deadlock.
      // The entry is erased beforehand for the same reason, as the schedule may change meanwhile.
      lock.unlock();
      action();
      lock.lock();
      continue;
    }
    if (!deadline) return finish(WaitEnd::Stopped);
    now_ = *deadline;
    return finish(WaitEnd::Elapsed);
  }
}

void FakeClock::at(Duration at, std::function<void()> action) {
  std::lock_guard lock(mu_);
  scheduled_.emplace(at, std::move(action));
}

void FakeClock::advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

Clock::Duration FakeClock::elapsed() {
  std::lock_guard lock(mu_);
  return now_;
}

std::vector<FakeClock::Wait> FakeClock::waits() {
  std::lock_guard lock(mu_);
  return waits_;
}

// ---- WebServer ----------------------------------------------------------------------------

WebServer::WebServer(const std::function<void(httplib::Server&)>& routes) {
  // One request per connection: a connection the client keeps would hold the server's
  // shutdown for its keep-alive time.
  server_.set_keep_alive_max_count(1);
  // httplib tries handlers in the order they were registered, so a test's own routes win over the
  // catch-all below.
  if (routes) routes(server_);
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    SeenRequest seen{req.method, req.path, {}};
    for (const char* name : {"Accept", "Cache-Control"})
      if (req.has_header(name)) seen.headers[name] = req.get_header_value(name);
    // Recorded before the lookup, so requests answered with 404 count too.
    seen_.push_back(std::move(seen));
    auto it = replies_.find(req.path);
    if (it == replies_.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = it->second.status;
    res.set_content(it->second.body, it->second.contentType);
  });
  // Binding before the thread starts fixes the port that url() needs.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

WebServer::~WebServer() {
  server_.stop();
  thread_.join();
}

void WebServer::put(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  replies_[path] = std::move(reply);
}

std::string WebServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<SeenRequest> WebServer::requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<std::string> WebServer::requestLines() {
  std::vector<std::string> out;
  // requests() takes the lock and copies; locking here as well would deadlock.
  for (const auto& r : requests()) out.push_back(r.method + " " + r.path);
  return out;
}

// ---- builds -------------------------------------------------------------------------------

std::string elfBuild(size_t size, char seed) {
  // e_ident (magic, 64-bit, little-endian, version 1), then e_type 3 (PIE), e_machine 62.
  std::string header("\x7f" "ELF\x02\x01\x01", 7);
  header.resize(16, '\0');
  // The explicit length keeps the embedded zero bytes, which would otherwise end the string early.
  header += std::string("\x03\x00\x3e\x00", 4);
  std::string out = header;
  out.reserve(size);
  for (size_t i = out.size(); i < size; ++i) out += char(seed + char(i % 97));
  // Cuts the header when size is below its 20 bytes.
  out.resize(size);
  return out;
}

// "MZ", the PE header's offset at 0x3c, and there "PE\0\0" with the machine x86-64 (0x8664).
std::string windowsBuild(size_t size) {
  // size must be at least 0x80, or the second replace throws std::out_of_range.
  std::string out = "MZ";
  out.resize(size, '\x90');
  out.replace(0x3c, 4, std::string("\x80\0\0\0", 4));
  out.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return hexLower(digest, len);
}

}  // namespace korval::testkit
