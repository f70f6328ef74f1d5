// The realm's push service and launcher builds against a real client: the event stream with
// its announcements and misbehaviour, and one executable published as a version document, a
// checksum file, the file itself and a releases list in the forge's form.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "devrealm/devrealm_support.h"
#include "support/eventually.h"
#include "support/realm_fixture.h"
#include "sync/plan.h"

namespace korval::testkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One subscription read on a thread of its own: the data lines as they arrive, and how it ended.
class StreamReader {
 public:
  // Reading starts at once on thread_, which spends its life in one blocking perform call. The
  // sink's callbacks write the shared fields under mu_, and the test's thread reads them through
  // the accessors.
  explicit StreamReader(std::string url) {
    thread_ = std::thread([this, url = std::move(url)] {
      http::Sink sink{
          .onHead = [this](const http::Response& head) -> Status {
            std::lock_guard lock(mu_);
            status_ = head.status;
            contentType_ = head.headers.get("Content-Type");
            return {};
          },
          .onData = [this](const char* data, size_t len) -> Status {
            std::lock_guard lock(mu_);
            pending_.append(data, len);
            // A chunk may end anywhere, so only text up to a newline is taken and the rest waits
            // in pending_ for the next chunk. For "data: {}" and its newline, end is 8, substr(6,
            // 2) yields "{}", and nine characters are erased. Lines without the prefix, such as
            // the blank ones between events, are erased unrecorded.
            for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
              if (pending_.starts_with("data: ")) lines_.push_back({pending_.substr(6, end - 6), Clock::now()});
            return {};
          },
      };
      http::Request request{.url = url, .headers = {{"Accept", "text/event-stream"}}};
      // An event stream may stay open for good, so this hook is how the destructor gets perform to
      // return.
      auto interrupt = [this]() -> std::optional<Error> {
        if (stop_) return Error::cancelled();
        return std::nullopt;
      };
      auto ended = http::Client::download().perform(request, &sink, interrupt);
      // The lock is taken only after perform has returned: the callbacks lock the same
      // non-recursive mutex, so holding it across the call would deadlock. Setting both flags
      // under one lock means that whoever sees ended() true then reads the final endedWithError().
      std::lock_guard lock(mu_);
      ended_ = true;
      endedWithError_ = !ended.has_value();
    });
  }
  // The flag must be set before the join, or the join would wait for a stream nobody closes. The
  // join cannot be left out either: destroying a joinable std::thread terminates the program.
  ~StreamReader() {
    stop_ = true;
    thread_.join();
  }

  struct Line {
    std::string text;
    Clock::time_point at;
  };
  // Returns a copy, so a test can index into it while the thread goes on appending.
  std::vector<Line> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The "event" of each data line.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& line : lines()) out.push_back(json::parse(line.text, nullptr, false).value("event", "?"));
    return out;
  }
  // Succeeds with n lines or more, so tests that care about the exact sequence compare events()
  // afterwards.
  bool waitForLines(size_t n, std::chrono::milliseconds limit = 10s) {
    return eventually([&] { return lines().size() >= n; }, limit);
  }
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  bool endedWithError() {
    std::lock_guard lock(mu_);
    return endedWithError_;
  }
  long status() {
    std::lock_guard lock(mu_);
    return status_;
  }
  std::string contentType() {
    std::lock_guard lock(mu_);
    return contentType_;
  }

 private:
  std::mutex mu_;
  // The unfinished line at the end of what has arrived so far.
  std::string pending_;
  std::vector<Line> lines_;
  long status_ = 0;
  std::string contentType_;
  bool ended_ = false, endedWithError_ = false;
  // Atomic because the destructor sets it without taking mu_ while the reading thread checks it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PushServiceTest : public RealmTest {};

TEST_F(PushServiceTest, OpensAnnouncesToEveryStreamAndCutsThemOff) {
  StreamReader first(realm->pushUrl()), second(realm->pushUrl());
  // Both opening lines must be in before anything is pushed, so that both streams are subscribed
  // and neither misses an announcement.
  ASSERT_TRUE(first.waitForLines(1));
  ASSERT_TRUE(second.waitForLines(1));
  EXPECT_EQ(first.status(), 200);
  EXPECT_EQ(first.contentType(), "text/event-stream; charset=utf-8");
  auto open = json::parse(first.lines()[0].text);
  EXPECT_EQ(open["event"], "open");
  EXPECT_EQ(open["topic"], "launcher,launcher-dev");

  ASSERT_TRUE(realm->push({{"event", "manifest"}}));
  // The second argument repeats the announcement: one opening, one manifest and three messages
  // make the five lines awaited below.
  ASSERT_TRUE(realm->push({{"event", "message"}, {"message", R"({"event":"launcher"})"}}, 3));
  ASSERT_TRUE(first.waitForLines(5));
  ASSERT_TRUE(second.waitForLines(5));
  EXPECT_EQ(first.events(), (std::vector<std::string>{"open", "manifest", "message", "message", "message"}));
  // The message is text that happens to hold JSON, and it must arrive as that same string, not as
  // a nested object.
  EXPECT_EQ(json::parse(first.lines()[2].text)["message"], R"({"event":"launcher"})");
  auto state = realm->pushState();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["streams"], 2);
  // One manifest and three messages give 4: an announcement counts once however many streams
  // receive it, and the openings do not count.
  EXPECT_EQ((*state)["announced"], 4);

  ASSERT_TRUE(realm->dropPushStreams());
  ASSERT_TRUE(eventually([&] { return first.ended() && second.ended(); }));
  EXPECT_TRUE(first.endedWithError()) << "a cut-off stream ends without its last chunk";
  // Polled, since the realm may update its count a little after the client has seen the stream
  // end.
  EXPECT_TRUE(eventually([&] { return (*realm->pushState())["streams"] == 0; }));

  // Announcements need a JSON object; a flood has a limit.
  EXPECT_FALSE(realm->push(json::array()));
  EXPECT_FALSE(realm->push({{"event", "manifest"}}, 0));
}

TEST_F(PushServiceTest, FaultsOnTheStreamRefuseStallAndDrop) {
  const std::string path = "/launcher,launcher-dev/sse";
  // Each fault here has "times" 1, so the next request on the path uses it up and the following
  // part of the test meets only its own fault.
  ASSERT_TRUE(realm->addFault({{"kind", "status"}, {"value", 503}, {"path", path}, {"times", 1}}));
  EXPECT_EQ(exchange(realm->pushUrl()).status, 503);

  // Silent right after the opening: an announcement waits for the stall to end.
  ASSERT_TRUE(realm->addFault({{"kind", "stall"}, {"value", 2}, {"after", 1}, {"path", path}, {"times", 1}}));
  {
    // The inner block destroys this reader, and so closes its stream, before the next fault is
    // added.
    StreamReader stalled(realm->pushUrl());
    ASSERT_TRUE(stalled.waitForLines(1));
    auto announced = Clock::now();
    ASSERT_TRUE(realm->push({{"event", "manifest"}}));
    ASSERT_TRUE(stalled.waitForLines(2));
    // The stall starts around the opening line, slightly before the announced time is taken, so a
    // little less than its two seconds is left to measure. The bound of 1500ms leaves room for
    // that.
    EXPECT_GE(stalled.lines()[1].at - announced, 1500ms);
  }

  // Cut off after the first bytes of the opening.
  ASSERT_TRUE(realm->addFault({{"kind", "drop_after"}, {"value", 10}, {"path", path}, {"times", 1}}));
  StreamReader dropped(realm->pushUrl());
  ASSERT_TRUE(eventually([&] { return dropped.ended(); }));
  EXPECT_TRUE(dropped.endedWithError());
  // A line is recorded only once its newline arrives, so an opening cut at ten bytes never gets
  // beyond pending_.
  EXPECT_TRUE(dropped.lines().empty());
  auto log = realm->requests(path);
  ASSERT_TRUE(log);
  // The last logged request is the dropped subscription, and the bytes sent match the fault's
  // value exactly.
  EXPECT_EQ(log->back()["sent"], 10);
}

TEST(PushServiceKeepalive, KeepalivesArriveAtTheGivenInterval) {
  // The interval is an option given at start, so this test runs a realm of its own instead of the
  // fixture's.
  auto started = DevRealm::start({.clientSize = 4096, .args = {"--push-keepalive", "1"}});
  ASSERT_TRUE(started) << started.error().text();
  StreamReader reader((*started)->pushUrl());
  // Nothing is pushed, so the two lines after the opening can only be keepalives; at an interval
  // of 1 they fit well within the default limit of 10s.
  ASSERT_TRUE(reader.waitForLines(3));
  EXPECT_EQ(reader.events(), (std::vector<std::string>{"open", "keepalive", "keepalive"}));
}

// A file that starts like an executable of a platform.
fs::path writeBuild(const fs::path& dir, const std::string& name, std::string head, size_t size) {
  // Pads the given start with 'k' up to exactly size bytes; a start longer than size would be cut.
  head.resize(size, 'k');
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // path is returned. Binary mode keeps the bytes as given.
  std::ofstream(dir / name, std::ios::binary) << head;
  return dir / name;
}

TEST(LauncherRelease, OneExecutablePublishedEveryWayTheLauncherLooks) {
  ScratchDir dir;
  // The literal is split because a \x escape takes in every hex digit that follows, and the E of
  // ELF is one. The length 7 counts the bytes: one, the three letters, and three more.
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7);
  auto build = writeBuild(dir.path(), "new-build", elf, 300000);
  auto started = DevRealm::start({.clientSize = 4096,
                                  .args = {"--launcher-release", build.string(), "--launcher-version", "2.1.0"}});
  ASSERT_TRUE(started) << started.error().text();
  DevRealm& realm = **started;
  const std::string bytes = fileSlice(build);
  const std::string sha = hashFile(build).value_or("");

  // No platform option was given: the ELF start of the file alone leads to the Linux names.
  auto doc = exchange(realm.fileUrl("launcher-linux-x86_64.json"));
  ASSERT_EQ(doc.status, 200);
  // Parsed documents are compared, so key order and spacing do not matter, but a missing or
  // additional key fails.
  EXPECT_EQ(json::parse(doc.body),
            json({{"version", "2.1.0"}, {"url", "korval-launcher-linux-x86_64"}, {"size", 300000},
                  {"sha256", sha}, {"notes", "a build published by the test realm"}}));
  EXPECT_EQ(exchange(realm.fileUrl("korval-launcher-linux-x86_64")).body, bytes);
  EXPECT_EQ(exchange(realm.fileUrl("korval-launcher-linux-x86_64.sha256")).body,
            sha + "  korval-launcher-linux-x86_64\n");
  EXPECT_EQ(exchange(realm.fileUrl("launcher.json")).status, 404) << "the Windows names stay free";

  // The forge names its own host in the list; the download is served on the realm under the
  // same path.
  auto list = exchange(realm.url("/api/v1/repos/korval/launcher/releases"));
  ASSERT_EQ(list.status, 200);
  auto releases = json::parse(list.body);
  // Asserted rather than expected, because the checks below index the first entry.
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0]["tag_name"], "v2.1.0");
  EXPECT_EQ(releases[0]["draft"], false);
  EXPECT_EQ(releases[0]["prerelease"], false);
  auto asset = releases[0]["assets"][0];
  EXPECT_EQ(asset["name"], "korval-launcher-linux-x86_64");
  EXPECT_EQ(asset["size"], 300000);
  auto download = parseUrl(asset["browser_download_url"].get<std::string>());
  ASSERT_TRUE(download);
  EXPECT_EQ(download->scheme, "https");
  EXPECT_EQ(download->path, "/korval/launcher/releases/download/v2.1.0/korval-launcher-linux-x86_64");
  EXPECT_EQ(exchange(realm.url(download->path)).body, bytes);
}

TEST(LauncherRelease, PlatformNamesAndOptions) {
  ScratchDir dir;
  auto windows = writeBuild(dir.path(), "setup.exe", "MZ", 5000);
  {
    auto started = DevRealm::start({.clientSize = 4096,
                                    .args = {"--launcher-release", windows.string(), "--launcher-version", "2.0"}});
    ASSERT_TRUE(started) << started.error().text();
    // Again without a platform option, the "MZ" start now selects the Windows names.
    EXPECT_EQ(json::parse(exchange((*started)->fileUrl("launcher.json")).body)["url"], "KorvalLauncher.exe");
    EXPECT_EQ(exchange((*started)->fileUrl("KorvalLauncher.exe")).body.size(), 5000u);
  }
  {
    // A Windows build under the Linux names, for the launcher to refuse; a list of a test's own.
    std::ofstream(dir.path() / "list.json") << R"([{"tag_name": "v9", "assets": []}])";
    auto started = DevRealm::start({.clientSize = 4096,
                                    .args = {"--launcher-release", windows.string(), "--launcher-version", "2.0",
                                             "--launcher-platform", "linux", "--releases",
                                             (dir.path() / "list.json").string()}});
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(exchange((*started)->fileUrl("korval-launcher-linux-x86_64")).body.substr(0, 2), "MZ");
    // Compared as text, not as parsed JSON: the given list must be served unchanged, down to its
    // spaces.
    EXPECT_EQ(exchange((*started)->url("/api/v1/repos/korval/launcher/releases")).body,
              R"([{"tag_name": "v9", "assets": []}])");
  }
  // In turn: a release without a version, an unknown platform, a build file that does not exist,
  // and a keepalive that is not a number. Each must make start return an error instead of a
  // running realm.
  for (std::vector<std::string> args : {std::vector<std::string>{"--launcher-release", windows.string()},
                                        {"--launcher-release", windows.string(), "--launcher-version", "2",
                                         "--launcher-platform", "macos"},
                                        {"--launcher-release", (dir.path() / "absent").string(),
                                         "--launcher-version", "2"},
                                        {"--push-keepalive", "soon"}}) {
    // The last argument differs in each case, so it tells them apart in a failure message.
    SCOPED_TRACE(args.back());
    EXPECT_FALSE(DevRealm::start({.clientSize = 4096, .args = args}));
  }
}

}  // namespace
}  // namespace korval::testkit
