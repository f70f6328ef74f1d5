/*
 * Runs HTTP requests on libcurl easy handles. A perform call borrows a handle from its client's
 * pool, configures it from the client's settings and the request, and gives it back once the
 * transfer ends. While libcurl works, it calls onHeader, onBody and onProgress, which share state
 * through one Transfer on perform's stack. A callback that stops the transfer records the reason
 * there, and perform checks that record before it looks at libcurl's result code. The idle list
 * and the shared caches have their own mutexes, so transfers on several threads can use one
 * client.
 */
#include "base/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <vector>

#include "base/text.h"

namespace korval::http {

using Clock = std::chrono::steady_clock;

void Headers::add(std::string name, std::string value) {
  items_.emplace_back(std::move(name), std::move(value));
}

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : items_)
    if (equalFold(k, name)) return v;
  return "";
}

bool Headers::has(std::string_view name) const {
  for (const auto& item : items_)
    if (equalFold(item.first, name)) return true;
  return false;
}

// The whole text must be consumed, so "512" gives 512 while "12abc" and "12, 12" give nullopt. A
// negative number, or one too large for int64_t, is refused as well.
std::optional<int64_t> Headers::contentLength() const {
  std::string text = trimSpace(get("Content-Length"));
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0)
    return std::nullopt;
  return n;
}

// What a kind of client is allowed (outside the anonymous namespace: the pool keeps one).
struct Settings {
  long connectTimeoutMs;
  // With nullopt no overall limit is set, unless the request brings its own timeout.
  std::optional<long> overallTimeoutMs;
  std::chrono::milliseconds headerWait;  // response headers must begin arriving within this
  bool http11Only;
  bool useEnvProxy;
  size_t maxIdle;
};

namespace {

// Failures of the connection itself, as opposed to a request the client could not make.
Error::Kind transportKind(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return Error::Kind::Unreachable;
    // Too many redirects or a certificate that fails verification end up here, as does a
    // callback's abort.
    default:
      return Error::Kind::Plain;
  }
}

Settings settingsFor(ClientKind kind) {
  using namespace std::chrono_literals;
  switch (kind) {
    case ClientKind::Download:
      // Bodies byte for byte as published (no compression), no proxy, no overall limit.
      return {20'000, std::nullopt, 60s, true, false, 96};
    case ClientKind::Status:
      return {30'000, 15'000, 15s, false, true, 100};
    case ClientKind::SelfUpdate:
      return {30'000, 600'000, 15s, false, true, 100};
  }
  // An enum class variable can hold a value outside its enumerators; such a kind gets the same
  // limits as Status.
  return {30'000, 15'000, 15s, false, true, 100};
}

const char* methodName(const std::string& m) { return m.empty() ? "GET" : m.c_str(); }

// Everything one transfer's callbacks need.
struct Transfer {
  const Sink* sink = nullptr;
  const Interrupt* interrupt = nullptr;
  Response* response = nullptr;
  CURL* handle = nullptr;
  size_t maxBody = 0;
  bool headsUp = false;        // onHead has run
  bool headersSeen = false;    // at least one complete header block arrived
  Clock::time_point started;
  std::chrono::milliseconds headerWait{};
  std::optional<Error> error;  // set by a caller's callback that stopped the transfer
  bool headerTimeout = false;

  // Fills in the status and final URL, then shows the head to the sink. The flag is set first, so
  // onHead runs at most once, whether the call comes from the first body bytes or from perform
  // after a reply without a body.
  Status deliverHead() {
    if (headsUp) return {};
    headsUp = true;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response->status);
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
      response->effectiveUrl = url;
    if (sink && sink->onHead) return sink->onHead(*response);
    return {};
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (a redirect or an interim 100 answer came before): start over.
    t->response->headers.clear();
  } else if (line == "\r\n" || line == "\n") {
    t->headersSeen = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response->headers.add(std::string(line.substr(0, colon)),
                             trimSpace(line.substr(colon + 1)));
  }
  return size * count;
}

// Returning a count other than len makes libcurl end the transfer with a write error. The failing
// paths therefore store their error first and return 0, and perform reports the stored one.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  if (auto st = t->deliverHead(); !st) {
    t->error = st.error();
    return 0;
  }
  if (t->sink) {
    if (t->sink->onData) {
      if (auto st = t->sink->onData(data, len); !st) {
        t->error = st.error();
        return 0;
      }
    }
    // A sink without onData discards the body but still counts it as consumed, so the transfer
    // goes on.
    return len;
  }
  // Checked before appending, so the collected body never exceeds maxBody; a body of exactly
  // maxBody bytes still passes.
  if (t->response->body.size() + len > t->maxBody) {
    t->error = Error("response body is larger than " + std::to_string(t->maxBody) + " bytes");
    return 0;
  }
  t->response->body.append(data, len);
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // An empty std::function tests false here; calling it would throw.
  if (t->interrupt && *t->interrupt) {
    if (auto err = (*t->interrupt)()) {
      t->error = std::move(*err);
      return 1;
    }
  }
  // The clock starts before the transfer does, so name lookup and connecting use up this time too.
  // Once a header block is complete the check no longer applies, and a slow body is left to the
  // interrupt and the overall limit.
  if (!t->headersSeen && Clock::now() - t->started > t->headerWait) {
    t->headerTimeout = true;
    return 1;
  }
  return 0;
}

// libcurl needs one global initialisation before any thread uses it.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Idle easy handles: a handle keeps its live connections across curl_easy_reset, so taking
// handles from here reuses connections to the same host. DNS and TLS sessions are shared.
struct Client::Pool {
  Settings settings;
  std::mutex mu;
  std::vector<CURL*> idle;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl_lock_data, so a DNS lookup does not
  // wait for work on TLS sessions.
  std::mutex shareMu[CURL_LOCK_DATA_LAST];

  explicit Pool(Settings s) : settings(s) {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // The lock callbacks get this address back as their user pointer, so the Pool must stay where
    // it was built.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
      static_cast<Pool*>(u)->shareMu[d].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
      static_cast<Pool*>(u)->shareMu[d].unlock();
    });
  }
  // The easy handles go first: libcurl refuses to free a share object that a handle is still
  // attached to.
  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    curl_share_cleanup(share);
  }

  CURL* take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        // The last perform left options pointing at its own stack, such as the Transfer and the
        // error buffer; the reset drops them before the handle is used again.
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  void give(CURL* h) {
    std::lock_guard lock(mu);
    // Limits idle handles, not running transfers: with maxIdle 96 and 96 handles waiting, the next
    // one returned is closed together with its connections.
    if (idle.size() < settings.maxIdle) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
};

Client::Client(ClientKind kind) : kind_(kind) {
  // Must come before the Pool, whose constructor already calls libcurl.
  globalInit();
  pool_ = std::make_unique<Pool>(settingsFor(kind));
}

Client::~Client() = default;

Client& Client::download() {
  static Client c(ClientKind::Download);
  return c;
}
Client& Client::status() {
  static Client c(ClientKind::Status);
  return c;
}
Client& Client::selfUpdate() {
  static Client c(ClientKind::SelfUpdate);
  return c;
}

Result<Response> Client::perform(const Request& request, const Sink* sink,
                                 const Interrupt& interrupt, size_t maxBody) const {
  const Settings& s = pool_->settings;
  CURL* h = pool_->take();
  if (!h) return fail("cannot create an HTTP transfer");

  Response response;
  Transfer t;
  t.sink = sink;
  t.interrupt = &interrupt;
  t.response = &response;
  t.handle = h;
  t.maxBody = maxBody;
  t.started = Clock::now();
  t.headerWait = s.headerWait;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                   s.http11Only ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "korval-launcher/1.39.1");
  // An empty proxy string makes libcurl ignore the proxy environment variables; leaving the option
  // unset would let them apply.
  if (!s.useEnvProxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (request.timeout)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(request.timeout->count()));
  else if (s.overallTimeoutMs)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, *s.overallTimeoutMs);
  if (sink) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);

  if (request.method == "HEAD") {
    // Naming HEAD as a custom method would leave libcurl waiting for the body that Content-Length
    // announces.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so request.body must stay unchanged until the
    // transfer is over. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
  } else if (!request.method.empty() && request.method != "GET") {
    // Changes just the method word, for PUT or DELETE for example; a body, if there is one, is
    // sent the way a POST body is.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
  }

  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default, and without them neither the interrupt nor the header
  // timeout would be polled.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(h);
  Status headStatus;
  // Has to run before the handle goes back to the pool, because it reads the status and URL from
  // it.
  if (rc == CURLE_OK) headStatus = t.deliverHead();  // bodiless answers still have a head
  // libcurl uses the list without copying it, so it is freed after the transfer and not right
  // after being set.
  curl_slist_free_all(headers);
  pool_->give(h);

  std::string what = fmt::format("{} {}", methodName(request.method), quote(request.url));
  // Errors from the caller's own callbacks come back as they were made.
  if (t.error) return fail(*t.error);
  // Tested before rc, which reports merely an abort by callback here and would be classed as Plain
  // instead of Unreachable.
  if (t.headerTimeout) return failWrap(what, Error("timeout awaiting response headers", Error::Kind::Unreachable));
  if (rc != CURLE_OK) {
    // The error buffer has the more specific message but can stay empty; the generic text for the
    // code then stands in.
    std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    return failWrap(what, Error(detail, transportKind(rc)));
  }
  if (!headStatus) return failWrap(what, headStatus.error());
  return response;
}

Error statusError(std::string_view what, long status) {
  bool down = status == 502 || status == 503 || status == 504;
  std::string text = what.empty() ? fmt::format("HTTP {}", status) : fmt::format("{} HTTP {}", what, status);
  return Error(std::move(text), down ? Error::Kind::Unreachable : Error::Kind::Plain);
}

Result<Response> Client::get(const std::string& url, size_t maxBody,
                             const Interrupt& interrupt) const {
  Request request;
  request.url = url;
  return perform(request, nullptr, interrupt, maxBody);
}

}  // namespace korval::http
