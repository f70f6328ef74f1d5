/*
 * Checks the upload settings, posts the archive and turns the realm's reply into a Status.
 * sendCrashZip validates address and token before it builds the request, so bad settings fail
 * without any network traffic. A sink collects the reply's head and the start of its body while
 * the transfer runs, and judgeAnswer then decides from the status code. crashSendReady runs the
 * same two checks, so it agrees with what sendCrashZip will accept.
 */
#include "crash/crashupload.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/http.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "base/url.h"

namespace korval {

namespace {

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
// count as control characters.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Trims the token and refuses it if anything but printable ASCII is left; an inner space, as in
// "ab cd", is refused as well. A byte from 0x80 up fails one of the two comparisons whether char
// is signed or not.
Result<std::string> crashToken(std::string_view token) {
  std::string t = trimSpace(token);
  if (t.empty()) return fail("no crash token is configured — set crash_token in the launcher settings");
  // It goes into a header line as it is.
  if (std::any_of(t.begin(), t.end(), [](char c) { return c <= ' ' || c > '~'; }))
    return fail("the crash token holds characters that cannot be sent — check crash_token in the "
                "launcher settings");
  return t;
}

// The receiver's verdict on an answer.
Status judgeAnswer(const http::Response& head, std::string_view answer) {
  switch (head.status) {
    case 200: return {};
    case 401:
      return fail("the realm refused the crash token — check crash_token in the launcher settings");
    case 413: return fail("the realm refused the bundle as too large");
    case 503: return fail("the realm's crash receiver is not accepting reports right now");
    default: break;
  }
  // The token and the player's files stay with the address the player configured.
  if (head.status >= 300 && head.status < 400 && head.headers.has("Location"))
    return fail(fmt::format("the realm answered the crash report with a redirect to {}, which the "
                            "launcher does not follow — check crash_url in the launcher settings",
                            quote(head.headers.get("Location"))));
  // Reached by any other status, including 2xx codes other than 200 and a redirect without a
  // Location.
  return fail(fmt::format("the realm refused the report ({}): {}", head.status, trimSpace(answer)));
}

}  // namespace

Result<std::string> crashUploadAddress(std::string_view url) {
  std::string t = trimSpace(url);
  if (t.empty()) return fail("no crash url is configured");
  auto parsed = parseUrl(t);
  if (!parsed || parsed->host.empty())
    return fail(fmt::format("the crash url {} is not a valid address", quote(t)));
  bool loopback = isLoopbackAddr(parsed->host);
  // Plain http passes only for a loopback host, where the token and files do not leave the
  // machine.
  if (parsed->scheme == "https" || (parsed->scheme == "http" && loopback)) return t;
  return fail(fmt::format("the crash url {} is not an https address — crash reports are sent only "
                          "over https",
                          quote(t)));
}

bool crashSendReady(std::string_view url, std::string_view token) {
  return crashUploadAddress(url).has_value() && crashToken(token).has_value();
}

std::optional<std::string> crashNoteHeader(std::string_view note, bool devChannel) {
  std::string s = trimSpace(note);
  // Marked before the length check, so the mark counts towards the limit. An empty note on the
  // developer channel becomes "[dev]" and is still sent.
  if (devChannel) s = trimSpace("[dev] " + s);
  if (s.empty()) return std::nullopt;
  if (s.size() > kCrashNoteMaxBytes) {
    // s[n] is the first byte to be dropped; while it is a UTF-8 continuation byte the cut moves
    // back. With a two-byte character at 199 and 200, n goes from 200 to 199 and the whole
    // character is left out.
    size_t n = kCrashNoteMaxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // not mid-character
    s.resize(n);
  }
  // A line break inside the note would otherwise end the header line early.
  std::replace_if(s.begin(), s.end(), isControl, ' ');
  return s;
}

Status sendCrashZip(const CrashUploadTarget& target, std::string_view archive, std::string_view note) {
  auto url = crashUploadAddress(target.url);
  if (!url) return fail(url.error());
  auto token = crashToken(target.token);
  if (!token) return fail(token.error());

  http::Request request;
  request.method = "POST";
  request.url = *url;
  request.body = std::string(archive);
  request.timeout = kCrashUploadTimeout;
  request.followRedirects = false;
  request.headers = {{"Content-Type", "application/zip"}, {"X-Korval-Crash-Token", *token}};
  if (auto header = crashNoteHeader(note, target.devChannel))
    request.headers.emplace_back("X-Korval-Crash-Note", *header);

  // The answer is only read far enough to quote it; a longer one ends the transfer there.
  http::Response head;
  std::string answer;
  bool enough = false;
  http::Sink sink;
  sink.onHead = [&](const http::Response& r) -> Status {
    // Copied so that the status and headers are at hand once the transfer is over.
    head = r;
    return {};
  };
  sink.onData = [&](const char* data, size_t len) -> Status {
    // Never takes more than the room left: with 4000 bytes held and 500 arriving, 96 are kept. The
    // subtraction cannot wrap, because reaching the limit stops the transfer.
    answer.append(data, std::min(len, kCrashAnswerMaxBytes - answer.size()));
    if (answer.size() < kCrashAnswerMaxBytes) return {};
    enough = true;
    // Failing is how the sink stops the transfer; enough tells this deliberate stop from a real
    // network error.
    return fail("the answer has been read");
  };
  // The download client: the same realm host as the downloads, and no header deadline
  // shorter than the upload itself may take on a slow line.
  auto sent = http::Client::download().perform(request, &sink);
  // After a deliberate stop the status is already known, so a 200 with a long body still counts as
  // success.
  if (!sent && !enough) return failWrap("could not reach the realm", sent.error());
  return judgeAnswer(head, answer);
}

}  // namespace korval
