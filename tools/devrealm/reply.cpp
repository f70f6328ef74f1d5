/*
 * Turns a Body, whose read function fetches bytes from a file or from memory, into an HTTP reply
 * bent by whatever fault rules fire. serveBody settles the status, headers and byte span first,
 * picks the faults that act during sending, logs the record and hands the server library a
 * callback. The library then asks for the body piece by piece through a shared Transfer, which
 * reads, delays, cuts or alters bytes and adds what was written to the logged record. Positions
 * given to the callback count from the start of the reply, while reads count from the start of the
 * body.
 */
#include "reply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/text.h"

namespace korval::devrealm {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 256 * 1024;

// Accepts a string only if all of it is a non-negative number that fits 64 bits; "", "12a", "-5"
// and an overflowing value give nullopt.
std::optional<int64_t> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n < 0) return std::nullopt;
  return n;
}

// One reply body on its way out, with the faults that shape it.
struct Transfer {
  Realm* realm = nullptr;
  std::shared_ptr<const Body> body;
  int64_t first = 0;
  int64_t logId = 0;
  std::optional<FaultRule> drop, stall, corrupt, rate, overrun;
  bool stalled = false;
  Clock::time_point started = Clock::now();
  int64_t sent = 0;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kBlock);

  // Sleeps up to d in small steps; false when the realm stops meanwhile.
  bool pause(Clock::duration d) const {
    auto until = Clock::now() + d;
    while (Clock::now() < until) {
      if (realm->stopping()) return false;
      std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
    }
    return true;
  }

  // Sends at most one block and relies on being called again with a later pos. A piece is cut so
  // that it ends exactly where a drop or stall is due: with drop at 300000 the pieces are 262144
  // and 37856 bytes, and the third call returns false.
  bool next(int64_t pos, size_t length, httplib::DataSink& sink) {
    if (realm->stopping()) return false;
    if (drop && pos >= drop->value) return false;  // closes the connection mid-body
    if (stall && !stalled && pos >= stall->after) {
      // Set before the pause so that the stall happens once and the cap on n below no longer
      // applies; otherwise n would be zero or negative from here on.
      stalled = true;
      if (!pause(std::chrono::seconds(stall->value))) return false;
    }
    size_t n = std::min(kBlock, length);
    if (drop) n = size_t(std::min<int64_t>(int64_t(n), drop->value - pos));
    if (stall && !stalled) n = size_t(std::min<int64_t>(int64_t(n), stall->after - pos));
    if (rate) {
      // Each piece holds about a twentieth of a second of data, and waits until the whole total
      // would be due at that rate. At 1000000 bytes per second pieces are 50000 bytes and the
      // first leaves 50 ms after the start. Time lost in a stall is caught up, because the
      // schedule counts from started.
      n = std::min<size_t>(n, size_t(std::max<int64_t>(rate->value / 20, 1)));
      auto due = started + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(double(sent + int64_t(n)) / double(rate->value)));
      if (due > Clock::now() && !pause(due - Clock::now())) return false;
    }
    int64_t at = first + pos;
    if (!body->read(at, buffer.get(), n)) return false;
    // The rule names an offset in the whole body, so the same byte is hit whichever range covers
    // it. Flipping all its bits guarantees a different value, and only the buffer changes, not the
    // source.
    if (corrupt && corrupt->value >= at && corrupt->value < at + int64_t(n))
      buffer[size_t(corrupt->value - at)] ^= char(0xFF);
    return send(n, sink);
  }

  // Filler past the promised body (an overrun), extra bytes in; ends when the rule's count is
  // sent, never when it has none.
  bool pad(int64_t extra, httplib::DataSink& sink) {
    if (realm->stopping()) return false;
    if (overrun->value > 0 && extra >= overrun->value) {
      sink.done();
      return true;
    }
    size_t n = overrun->value > 0 ? size_t(std::min<int64_t>(kBlock, overrun->value - extra)) : kBlock;
    std::memset(buffer.get(), 'z', n);
    return send(n, sink);
  }

  // Counts bytes only after the sink took them; sent paces the rate limit, and the log gets the
  // same amount.
  bool send(size_t n, httplib::DataSink& sink) {
    if (!sink.write(buffer.get(), n)) return false;
    sent += int64_t(n);
    realm->requests.addSent(logId, int64_t(n));
    return true;
  }
};

// Owns the descriptor, closing it on the early returns of fileBody or when the last copy of the
// body's read function goes away.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

std::string shortDigest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return hexLower(digest, 8);
}

RequestRecord recordOf(const httplib::Request& req) {
  RequestRecord r;
  r.method = req.method;
  r.path = req.path;
  r.range = req.get_header_value("Range");
  r.ifRange = req.get_header_value("If-Range");
  return r;
}

}  // namespace

// The names come from fixed tables, so the locale has no influence. For example, 0 gives "Thu, 01
// Jan 1970 00:00:00 GMT".
std::string httpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Malformed headers yield None, so the whole body is served rather than an error. For size 1000,
// "bytes=0-99" gives 0 to 99, "bytes=-200" gives 800 to 999, "bytes=900-" gives 900 to 999, and
// "bytes=1000-" is Unsatisfiable.
RangeRequest parseRangeHeader(const std::string& header, int64_t size) {
  std::string h = trimSpace(header);
  if (!h.starts_with("bytes=")) return {};
  std::string_view spec = std::string_view(h).substr(6);
  if (spec.find(',') != std::string_view::npos) return {};  // several ranges: whole body
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string left = trimSpace(spec.substr(0, dash)), right = trimSpace(spec.substr(dash + 1));
  if (left.empty()) {  // suffix: the last N bytes
    auto n = digits(right);
    if (!n) return {};
    if (*n == 0 || size == 0) return {RangeRequest::Unsatisfiable};
    return {RangeRequest::Span, std::max<int64_t>(0, size - *n), size - 1};
  }
  auto first = digits(left);
  // An open end becomes the largest integer and is clamped to size - 1 below.
  std::optional<int64_t> last = right.empty() ? std::optional<int64_t>(INT64_MAX) : digits(right);
  if (!first || !last || *last < *first) return {};
  if (*first >= size) return {RangeRequest::Unsatisfiable};
  return {RangeRequest::Span, *first, std::min(*last, size - 1)};
}

Result<std::shared_ptr<const Body>> fileBody(const std::filesystem::path& path) {
  auto handle = std::make_shared<FileHandle>();
  handle->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle->fd < 0) return fail(Error::fromErrno("cannot open " + path.string(), errno));
  struct stat st{};
  // Checks the open descriptor, not the path, so size and validators describe the very file that
  // will be read even if the path is replaced meanwhile.
  if (::fstat(handle->fd, &st) != 0 || !S_ISREG(st.st_mode))
    return fail(Error(path.string() + " is not a regular file", Error::Kind::NotFound));
  auto body = std::make_shared<Body>();
  body->size = st.st_size;
  // The tag changes with the modification time or the size; nanoseconds are padded to nine digits
  // so that they cannot run together with the seconds ambiguously.
  body->etag = fmt::format("\"{:x}{:09x}-{:x}\"", st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size);
  body->lastModified = httpDate(st.st_mtim.tv_sec);
  // pread may return fewer bytes than asked, hence the loop. It takes an explicit offset, so no
  // file position is shared between calls.
  body->read = [handle](int64_t offset, char* out, size_t len) {
    while (len > 0) {
      ssize_t n = ::pread(handle->fd, out, len, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the file shrank under us: end the reply early
      out += n;
      len -= size_t(n);
      offset += n;
    }
    return true;
  };
  return std::shared_ptr<const Body>(std::move(body));
}

std::shared_ptr<const Body> memoryBody(std::string bytes, std::string contentType, std::time_t modified) {
  auto data = std::make_shared<const std::string>(std::move(bytes));
  auto body = std::make_shared<Body>();
  body->size = int64_t(data->size());
  body->etag = "\"" + shortDigest(*data) + "\"";
  body->lastModified = httpDate(modified);
  body->contentType = std::move(contentType);
  body->read = [data](int64_t offset, char* out, size_t len) {
    // The sign is tested first, since a negative offset would turn huge when cast to size_t.
    if (offset < 0 || size_t(offset) + len > data->size()) return false;
    std::memcpy(out, data->data() + offset, len);
    return true;
  };
  return body;
}

void serveFileBelow(Realm& realm, const std::filesystem::path& dir, const std::string& relative,
                    const httplib::Request& req, httplib::Response& res) {
  namespace fs = std::filesystem;
  // Normalizing comes before the check, so "a/../b" is served as "b", while "../b" keeps its ".."
  // and is refused.
  fs::path rel = fs::path(relative).lexically_normal();
  bool inside = !rel.empty() && !rel.is_absolute();
  for (const auto& part : rel)
    if (part == ".." || part.string().starts_with(".")) inside = false;
  std::error_code ec;
  if (!inside || !fs::is_regular_file(dir / rel, ec)) return servePlain(realm, req, res, 404, "not found\n");
  auto body = fileBody(dir / rel);
  if (!body) return servePlain(realm, req, res, 404, body.error().text() + "\n");
  serveBody(realm, req, res, *body);
}

void servePlain(Realm& realm, const httplib::Request& req, httplib::Response& res, int status,
                const std::string& text, const std::string& contentType) {
  RequestRecord record = recordOf(req);
  record.status = status;
  record.length = int64_t(text.size());
  // No Transfer counts these bytes later, so sent is filled in up front; a HEAD reply still
  // promises the length but sends nothing.
  record.sent = req.method == "HEAD" ? 0 : int64_t(text.size());
  realm.requests.add(std::move(record));
  res.status = status;
  res.set_content(text, contentType.c_str());
}

void serveBody(Realm& realm, const httplib::Request& req, httplib::Response& res,
               std::shared_ptr<const Body> body) {
  // This reply handles Range itself (faults need full control); stop the server library
  // from applying it a second time.
  const_cast<httplib::Request&>(req).ranges.clear();

  RequestRecord record = recordOf(req);
  const std::string& path = req.path;
  const int64_t size = body->size;
  RangeRequest range = parseRangeHeader(record.range, size);
  if (range.kind != RangeRequest::None && !record.ifRange.empty() &&
      record.ifRange != body->etag && record.ifRange != body->lastModified)
    range = {};  // the validator changed: the whole new body
  // The span the client asked for, before any fault changes it; rules are matched against this
  // number throughout.
  const int64_t requested = range.kind == RangeRequest::Span ? range.last - range.first + 1 : size;

  // Notes a fired rule in the record and passes on whether there was one. It has to run before the
  // record is moved into the log, which is why the sending faults are also chosen ahead of that.
  auto fired = [&](const std::optional<FaultRule>& rule) {
    if (rule) record.faults.push_back(faultKindName(rule->kind));
    return rule.has_value();
  };

  if (auto status = realm.faults.fire(path, FaultKind::Status, requested); fired(status)) {
    record.status = int(status->value);
    std::string text = fmt::format("devrealm: injected status {}\n", status->value);
    record.length = int64_t(text.size());
    realm.requests.add(std::move(record));
    res.status = int(status->value);
    res.set_content(text, "text/plain");
    return;
  }
  bool honourRanges = true;
  if (range.kind != RangeRequest::None &&
      fired(realm.faults.fire(path, FaultKind::NoRanges, requested)))
    honourRanges = false;
  // Forgetting the range here also turns a would-be 416 into a full 200 reply.
  if (!honourRanges) range = {};

  res.set_header("ETag", body->etag);
  res.set_header("Last-Modified", body->lastModified);
  // A standing no-ranges rule also denies the capability ("none": the server library would
  // otherwise announce "bytes" on HEAD by itself).
  bool standingNoRanges = realm.faults.fire(path, FaultKind::NoRanges, requested,
                                            [](const FaultRule& r) { return r.times == 0; })
                              .has_value();
  // The standing rule was looked up without fired, so merely denying the capability does not show
  // up as a fault in the log.
  res.set_header("Accept-Ranges", honourRanges && !standingNoRanges ? "bytes" : "none");

  if (range.kind == RangeRequest::Unsatisfiable) {
    res.set_header("Content-Range", fmt::format("bytes */{}", size));
    record.contentRange = fmt::format("bytes */{}", size);
    record.status = 416;
    realm.requests.add(std::move(record));
    res.status = 416;
    res.set_content("", "text/plain");
    return;
  }

  int64_t first = 0, last = size - 1;
  if (range.kind == RangeRequest::Span) {
    first = range.first;
    last = range.last;
    // The cut comes before Content-Range is built, so the header matches the shorter body: a
    // request for 0-999 with value 100 is answered as 0-99.
    if (auto cut = realm.faults.fire(path, FaultKind::ShortRange, requested,
                                     [&](const FaultRule& r) { return r.value < requested; });
        fired(cut))
      last = first + cut->value - 1;
    if (auto wrong = realm.faults.fire(path, FaultKind::WrongContentRange, requested); fired(wrong)) {
      // Both ends move, and the bytes sent move with them, so header and body agree with each
      // other but not with the request. With size 1000 and shift 1, 100-199 becomes 101-200, while
      // 900-999 is clamped to 901-999.
      int64_t shift = wrong->value > 0 ? wrong->value : 1;
      first = std::min(first + shift, size - 1);
      last = std::min(last + shift, size - 1);
    }
    std::string contentRange = fmt::format("bytes {}-{}/{}", first, last, size);
    // These two faults touch only the header, not the bytes. The replacement text is applied last
    // and so wins over a removed header.
    if (fired(realm.faults.fire(path, FaultKind::MissingContentRange, requested))) contentRange.clear();
    if (auto text = realm.faults.fire(path, FaultKind::ContentRange, requested); fired(text))
      contentRange = text->text;
    if (!contentRange.empty()) res.set_header("Content-Range", contentRange);
    record.contentRange = contentRange;
    res.status = 206;
  } else {
    res.status = 200;
  }
  record.status = res.status;
  const int64_t length = size == 0 ? 0 : last - first + 1;
  record.length = length;

  auto transfer = std::make_shared<Transfer>();
  if (req.method != "HEAD") {
    // Rules that could not show within this reply are filtered out, so they are not logged as
    // fired. HEAD skips them all, as it has no body to disturb.
    transfer->drop = realm.faults.fire(path, FaultKind::DropAfter, requested,
                                       [&](const FaultRule& r) { return r.value < length; });
    transfer->stall = realm.faults.fire(path, FaultKind::Stall, requested,
                                        [&](const FaultRule& r) { return r.after < length; });
    transfer->corrupt = realm.faults.fire(path, FaultKind::Corrupt, requested, [&](const FaultRule& r) {
      return r.value >= first && r.value <= last;
    });
    transfer->rate = realm.faults.fire(path, FaultKind::Rate, requested);
    transfer->overrun = realm.faults.fire(path, FaultKind::Overrun, requested);
    for (const auto* rule : {&transfer->drop, &transfer->stall, &transfer->corrupt, &transfer->rate,
                             &transfer->overrun})
      fired(*rule);
  }
  transfer->realm = &realm;
  transfer->body = body;
  transfer->first = first;
  transfer->logId = realm.requests.add(std::move(record));

  if (transfer->overrun) {
    // Chunked framing: no Content-Length tells the client where the body should have ended.
    res.set_chunked_content_provider(body->contentType, [transfer, length](size_t offset, httplib::DataSink& sink) {
      if (int64_t(offset) < length) return transfer->next(int64_t(offset), size_t(length - int64_t(offset)), sink);
      return transfer->pad(int64_t(offset) - length, sink);
    });
    return;
  }
  // Tested after the overrun case, so an empty body with an overrun still gets its filler.
  if (length == 0) {
    res.set_content("", body->contentType.c_str());
    return;
  }
  // The callback outlives this function; its shared Transfer keeps the body and buffer alive until
  // the library lets go of it.
  res.set_content_provider(
      size_t(length), body->contentType,
      [transfer](size_t offset, size_t len, httplib::DataSink& sink) {
        return transfer->next(int64_t(offset), len, sink);
      });
}

// A folder that exists but cannot be listed counts as not empty, because is_empty returns false on
// an error.
bool emptyOrMissing(const std::filesystem::path& dir) {
  std::error_code ec;
  return !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
}

void answerControl(httplib::Response& res, const Status& outcome) {
  if (!outcome) {
    res.status = 500;
    res.set_content(outcome.error().text() + "\n", "text/plain");
    return;
  }
  res.set_content("{\"ok\":true}\n", "application/json");
}

}  // namespace korval::devrealm
