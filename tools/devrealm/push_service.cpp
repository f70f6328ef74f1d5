// The realm's push service, as a launcher's push watch meets it: a server-sent event stream
// per topic list, in the push service's own form (every event one "data:" line holding a JSON
// object), and control endpoints that announce publications and make the stream misbehave.
//   GET /<topics>/sse    text/event-stream: {"event":"open",...} first, {"event":"keepalive"}
//                        every --push-keepalive seconds (45; 0: none), then every announcement
//   POST /_push {...}    sends that JSON object as one event on every open stream;
//                        ?times=N sends it N times at once (a flood); answers {"streams": N}
//   POST /_push/drop     cuts every open stream off (the connection closes mid-stream)
//   GET /_push           {"streams": open now, "opened": ever, "announced": events sent}
// Fault rules on the stream's path apply as on files: `status` refuses the subscription,
// `stall` keeps the stream silent for value seconds once `after` bytes were sent (0: before the
// opening, 1: right after it), `drop_after` cuts it off after value bytes.
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "reply.h"

namespace korval::devrealm {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often an idle stream looks for a stop, a drop or a due keepalive.
constexpr auto kStreamPoll = 200ms;
constexpr int64_t kFloodLimit = 100'000;

struct Stream {
  std::deque<std::string> pending;  // whole event lines not yet written
  bool dropped = false;
};

struct PushHub {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::shared_ptr<Stream>> streams;
  int64_t opened = 0;
  int64_t announced = 0;

  size_t announce(const std::string& line, int64_t times) {
    std::lock_guard lock(mu);
    for (auto& s : streams)
      for (int64_t i = 0; i < times; ++i) s->pending.push_back(line);
    announced += times;
    changed.notify_all();
    return streams.size();
  }
  void dropAll() {
    std::lock_guard lock(mu);
    for (auto& s : streams) s->dropped = true;
    changed.notify_all();
  }
  void remove(const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(mu);
    std::erase(streams, stream);
  }
};

std::string eventLine(const ordered_json& event) { return "data: " + dumpJSON(event, -1) + "\n\n"; }

ordered_json pushEvent(const char* kind, const std::string& topics) {
  return {{"time", std::time(nullptr)}, {"event", kind}, {"topic", topics}};
}

// One subscriber's stream on its way out, with the faults that shape it.
struct StreamWriter {
  Realm* realm = nullptr;
  PushHub* hub = nullptr;
  std::shared_ptr<Stream> stream;
  std::string keepalive;
  Clock::duration keepaliveEvery{};
  Clock::time_point nextKeepalive;
  std::optional<FaultRule> stall, drop;
  bool stalled = false;
  int64_t logId = 0;

  bool cutOff() {
    std::lock_guard lock(hub->mu);
    return stream->dropped || realm->stopping();
  }

  // Silence for the stall's seconds, ended early by a drop or a stop.
  bool pause(Clock::duration d) {
    for (auto until = Clock::now() + d; Clock::now() < until; std::this_thread::sleep_for(50ms))
      if (cutOff()) return false;
    return true;
  }

  // The next line to write: an announcement, a due keepalive, or "" after a quiet poll.
  std::optional<std::string> nextLine() {
    std::unique_lock lock(hub->mu);
    hub->changed.wait_for(lock, kStreamPoll, [&] { return !stream->pending.empty() || stream->dropped; });
    if (stream->dropped || realm->stopping()) return std::nullopt;
    if (!stream->pending.empty()) {
      std::string line = std::move(stream->pending.front());
      stream->pending.pop_front();
      return line;
    }
    if (keepaliveEvery > Clock::duration::zero() && Clock::now() >= nextKeepalive) {
      nextKeepalive = Clock::now() + keepaliveEvery;
      return keepalive;
    }
    return std::string();
  }

  bool next(size_t offset, httplib::DataSink& sink) {
    if (stall && !stalled && int64_t(offset) >= stall->after) {
      stalled = true;
      if (!pause(std::chrono::seconds(stall->value))) return false;
    }
    auto line = nextLine();
    if (!line) return false;
    if (line->empty()) return sink.is_writable();
    bool cut = drop && int64_t(offset + line->size()) >= drop->value;
    if (cut) line->resize(size_t(std::max<int64_t>(0, drop->value - int64_t(offset))));
    if (!line->empty() && !sink.write(line->data(), line->size())) return false;
    realm->requests.addSent(logId, int64_t(line->size()));
    return !cut;
  }
};

RequestRecord streamRecord(const httplib::Request& req, int status) {
  RequestRecord r;
  r.method = req.method;
  r.path = req.path;
  r.status = status;
  return r;
}

void subscribe(Realm& realm, PushHub& hub, Clock::duration keepaliveEvery,
               const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  if (auto refused = realm.faults.fire(path, FaultKind::Status, 0)) {
    servePlain(realm, req, res, int(refused->value), fmt::format("devrealm: injected status {}\n", refused->value));
    return;
  }
  auto writer = std::make_shared<StreamWriter>();
  RequestRecord record = streamRecord(req, 200);
  writer->stall = realm.faults.fire(path, FaultKind::Stall, 0);
  writer->drop = realm.faults.fire(path, FaultKind::DropAfter, 0);
  for (const auto* rule : {&writer->stall, &writer->drop})
    if (*rule) record.faults.push_back(faultKindName((*rule)->kind));
  const std::string topics = req.matches[1];
  writer->realm = &realm;
  writer->hub = &hub;
  writer->stream = std::make_shared<Stream>();
  writer->stream->pending.push_back(eventLine(pushEvent("open", topics)));
  writer->keepalive = eventLine(pushEvent("keepalive", topics));
  writer->keepaliveEvery = keepaliveEvery;
  writer->nextKeepalive = Clock::now() + keepaliveEvery;
  writer->logId = realm.requests.add(std::move(record));
  {
    std::lock_guard lock(hub.mu);
    hub.streams.push_back(writer->stream);
    ++hub.opened;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream; charset=utf-8",
      [writer](size_t offset, httplib::DataSink& sink) { return writer->next(offset, sink); },
      [writer, &hub](bool) { hub.remove(writer->stream); });
}

void replyJSON(httplib::Response& res, const ordered_json& value, int status = 200) {
  res.status = status;
  res.set_content(dumpJSON(value) + "\n", "application/json");
}

void announce(PushHub& hub, const httplib::Request& req, httplib::Response& res) {
  auto event = parseOrderedJSON(req.body);
  if (!event || !event->is_object())
    return replyJSON(res, {{"error", "an announcement is one JSON object"}}, 400);
  int64_t times = 1;
  if (req.has_param("times")) {
    auto n = parseCount(req.get_param_value("times"));
    if (!n || *n < 1 || *n > kFloodLimit)
      return replyJSON(res, {{"error", fmt::format("times must be 1 to {}", kFloodLimit)}}, 400);
    times = *n;
  }
  replyJSON(res, {{"ok", true}, {"streams", hub.announce(eventLine(*event), times)}});
}

Status startPush(Realm& realm) {
  auto every = parseCount(realm.options().args.get("push-keepalive", "45"));
  if (!every) return failWrap("--push-keepalive", every.error());
  auto hub = std::make_shared<PushHub>();
  const Clock::duration keepaliveEvery = std::chrono::seconds(*every);
  realm.http.Get(R"(/([^/_][^/]*)/sse)", [&realm, hub, keepaliveEvery](const httplib::Request& req,
                                                                       httplib::Response& res) {
    subscribe(realm, *hub, keepaliveEvery, req, res);
  });
  realm.http.Post("/_push", [hub](const httplib::Request& req, httplib::Response& res) { announce(*hub, req, res); });
  realm.http.Post("/_push/drop", [hub](const httplib::Request&, httplib::Response& res) {
    hub->dropAll();
    replyJSON(res, {{"ok", true}});
  });
  realm.http.Get("/_push", [hub](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(hub->mu);
    replyJSON(res, {{"streams", hub->streams.size()}, {"opened", hub->opened}, {"announced", hub->announced}});
  });
  realm.onStop([hub] { hub->dropAll(); });
  return {};
}

}  // namespace

Service pushService() {
  return {"push", "GET /<topics>/sse event stream; POST /_push {...} [?times=N], POST /_push/drop, "
                  "GET /_push; --push-keepalive SECONDS",
          {"push-keepalive"}, startPush};
}

}  // namespace korval::devrealm
