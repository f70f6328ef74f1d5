// Every injected fault does what its name says, on a real connection to the realm.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "devrealm/devrealm_support.h"
#include "support/realm_fixture.h"

namespace korval::testkit {
namespace {

using namespace std::chrono_literals;

// The path as the server sees it, used in rules and in the request log; kArchive is relative to
// the client folder.
constexpr const char* kArchivePath = "/downloads/Data/common.MPQ";

// Expected bodies are read from the realm's own client folder, so no test data has to be kept in
// step with the generated files.
class FaultsTest : public RealmTest {
 protected:
  fs::path file() const { return realm->clientDir() / kArchive; }
  int64_t size() const { return int64_t(fs::file_size(file())); }
  // Both ends are inclusive and the total is the size of the whole file, as HTTP writes the
  // header.
  std::string contentRange(int64_t first, int64_t last) const {
    return fmt::format("bytes {}-{}/{}", first, last, size());
  }
};

TEST_F(FaultsTest, EachFaultShapesTheRangedReply) {
  struct Case {
    const char* name;
    json rule;
    long status;
    std::optional<std::string> contentRange;  // nullopt: header absent
    int64_t first, last;                      // the body that arrives
    bool transferFails = false;
  };
  const int64_t end = size() - 1;
  // Every row asks for bytes 1000-1999. A wrong offset moves header and body together: by 1
  // without a value, and by 4096 to 5096-6095 in the next row. A short range of 100 ends at 1099
  // and says so. A drop after 300 bytes delivers 1000-1299, while the header still promises 1999.
  const Case cases[] = {
      {"no ranges", {{"kind", "no_ranges"}}, 200, std::nullopt, 0, end},
      {"wrong offset", {{"kind", "wrong_content_range"}}, 206, contentRange(1001, 2000), 1001, 2000},
      {"wrong offset by 4096", {{"kind", "wrong_content_range"}, {"value", 4096}}, 206,
       contentRange(5096, 6095), 5096, 6095},
      {"missing Content-Range", {{"kind", "missing_content_range"}}, 206, std::nullopt, 1000, 1999},
      {"Content-Range text", {{"kind", "content_range"}, {"text", "items 0-1/2"}}, 206,
       std::string("items 0-1/2"), 1000, 1999},
      {"capped range", {{"kind", "short_range"}, {"value", 100}}, 206, contentRange(1000, 1099), 1000, 1099},
      {"dropped connection", {{"kind", "drop_after"}, {"value", 300}}, 206, contentRange(1000, 1999), 1000,
       1299, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A rule without "times" stays in force, so the rule from the previous row would otherwise
    // shape this reply as well.
    ASSERT_TRUE(realm->clearFaults());
    ASSERT_TRUE(realm->addFault(c.rule));
    auto reply = exchange(realm->fileUrl(kArchive), {{"Range", "bytes=1000-1999"}});
    // Whether the transfer failed is checked apart from the status: a dropped connection still
    // delivers its 206 head first.
    EXPECT_EQ(reply.error.has_value(), c.transferFails) << (reply.error ? reply.error->text() : "");
    EXPECT_EQ(reply.status, c.status);
    if (c.contentRange)
      EXPECT_EQ(reply.headers.get("Content-Range"), *c.contentRange);
    else
      EXPECT_FALSE(reply.headers.has("Content-Range"));
    EXPECT_EQ(reply.body, fileSlice(file(), c.first, c.last));
  }
}

TEST_F(FaultsTest, OverrunSendsMoreThanTheReplyPromised) {
  ASSERT_TRUE(realm->addFault({{"kind", "overrun"}, {"value", 500}}));
  auto reply = exchange(realm->fileUrl(kArchive), {{"Range", "bytes=1000-1999"}});
  EXPECT_FALSE(reply.error) << reply.error->text();
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.headers.get("Content-Range"), contentRange(1000, 1999));
  // A client stops reading at a declared length, so the extra bytes can arrive only when none is
  // given. That is also why the transfer itself reports no error.
  EXPECT_FALSE(reply.headers.has("Content-Length"));
  EXPECT_EQ(reply.body, fileSlice(file(), 1000, 1999) + std::string(500, 'z'));
}

TEST_F(FaultsTest, InjectedStatusAndCorruptedByte) {
  // With "times" at 1 the rule is used up by the next request and cannot disturb the second half
  // of the test.
  ASSERT_TRUE(realm->addFault({{"kind", "status"}, {"value", 503}, {"times", 1}}));
  EXPECT_EQ(exchange(realm->fileUrl(kArchive)).status, 503);

  // The value is an offset in the file, not in the reply.
  ASSERT_TRUE(realm->addFault({{"kind", "corrupt"}, {"value", 1500}}));
  auto reply = exchange(realm->fileUrl(kArchive), {{"Range", "bytes=1000-1999"}});
  std::string expected = fileSlice(file(), 1000, 1999);
  // Offset 1500 in a reply that starts at 1000 is index 500; the corrupt byte has all its bits
  // flipped.
  expected[500] ^= char(0xFF);
  EXPECT_EQ(reply.body, expected);
  // A reply that does not carry offset 1500 is untouched.
  EXPECT_EQ(exchange(realm->fileUrl(kArchive), {{"Range", "bytes=0-999"}}).body, fileSlice(file(), 0, 999));
}

TEST_F(FaultsTest, TimesMinLengthAndPathLimitWhereARuleFires) {
  // The 1-byte probe passes, the next real request fails once, then the rule is spent.
  ASSERT_TRUE(realm->addFault(
      {{"kind", "missing_content_range"}, {"path", kArchivePath}, {"times", 1}, {"min_length", 2}}));
  // One byte is below min_length 2, so the rule neither fires nor uses up its single time.
  auto probe = exchange(realm->fileUrl(kArchive), {{"Range", "bytes=0-0"}});
  EXPECT_EQ(probe.headers.get("Content-Range"), contentRange(0, 0));
  // Long enough to qualify, but for another path.
  auto other = exchange(realm->fileUrl("Wow.exe"), {{"Range", "bytes=0-99"}});
  EXPECT_TRUE(other.headers.has("Content-Range"));
  // The first request that meets both limits loses its header; the one after it is normal again.
  EXPECT_FALSE(exchange(realm->fileUrl(kArchive), {{"Range", "bytes=0-99"}}).headers.has("Content-Range"));
  EXPECT_TRUE(exchange(realm->fileUrl(kArchive), {{"Range", "bytes=0-99"}}).headers.has("Content-Range"));
  // A spent rule is removed from the list, not kept with a count of zero.
  auto rules = exchange(realm->url("/_faults"));
  EXPECT_EQ(parseJSON(rules.body).value(), json::array());

  // A drop after 1 MiB does not fire (nor use a time) on a shorter reply.
  ASSERT_TRUE(realm->addFault({{"kind", "drop_after"}, {"value", 1 << 20}, {"times", 1}}));
  // This file is shorter than 1 MiB, so the drop point is never reached and the rule stays armed
  // for the archive.
  EXPECT_FALSE(exchange(realm->fileUrl("Data/enUS/eula.txt")).error);
  EXPECT_TRUE(exchange(realm->fileUrl(kArchive)).error);
  EXPECT_FALSE(exchange(realm->fileUrl(kArchive)).error);

  auto log = realm->requests(kArchivePath);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->back()["faults"], json::array());
  // The log names the faults applied to each request: the last one was clean, and the one before
  // it was dropped.
  EXPECT_EQ((*log)[log->size() - 2]["faults"], json::array({"drop_after"}));
}

TEST_F(FaultsTest, StandingNoRangesRuleHidesTheCapability) {
  // Taken before the rule is added, to show that the capability is normally announced.
  EXPECT_EQ(exchange(realm->fileUrl(kArchive), {}, "HEAD").headers.get("Accept-Ranges"), "bytes");
  ASSERT_TRUE(realm->addFault({{"kind", "no_ranges"}}));
  auto head = exchange(realm->fileUrl(kArchive), {}, "HEAD");
  // HEAD has to agree with the later GET, or a client that probes first would plan for ranges it
  // does not get.
  EXPECT_EQ(head.headers.get("Accept-Ranges"), "none");
  EXPECT_EQ(exchange(realm->fileUrl(kArchive), {{"Range", "bytes=0-0"}}).status, 200);
}

TEST_F(FaultsTest, StallPausesAfterTheGivenBytes) {
  // The value is the pause in seconds, and "after" is the number of body bytes sent before it.
  ASSERT_TRUE(realm->addFault({{"kind", "stall"}, {"value", 2}, {"after", 1000}}));
  // exchange blocks until the reply is complete, so it runs on its own thread while this one reads
  // the log. The future waits in its destructor, so the captured fixture outlives the thread even
  // if an ASSERT returns early.
  auto pending = std::async(std::launch::async, [&] {
    return exchange(realm->fileUrl(kArchive), {{"Range", "bytes=0-99999"}});
  });
  // Long enough for the first 1000 bytes to go out, and well inside the pause of two seconds.
  std::this_thread::sleep_for(800ms);
  auto log = realm->requests(kArchivePath);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  // The log entry exists and counts bytes while the reply is still being sent.
  EXPECT_EQ((*log)[0]["sent"], 1000);  // mid-stall
  auto reply = pending.get();
  ASSERT_FALSE(reply.error);
  EXPECT_EQ(reply.body, fileSlice(file(), 0, 99999));  // then the rest arrives
  EXPECT_GE(reply.elapsed, 2s);
}

TEST_F(FaultsTest, RateCapsTheReply) {
  ASSERT_TRUE(realm->addFault({{"kind", "rate"}, {"value", 1 << 20}}));
  auto reply = exchange(realm->fileUrl(kArchive), {{"Range", "bytes=0-524287"}});
  ASSERT_FALSE(reply.error);
  EXPECT_EQ(reply.body.size(), 524288u);
  // The exact time would be 500 ms; the lower bound leaves some slack for how the sending is
  // paced.
  EXPECT_GE(reply.elapsed, 450ms);  // half a MiB at 1 MiB/s
}

TEST_F(FaultsTest, BadRulesAreRefused) {
  // In order: an unknown kind, a status without a value, a value that is no valid status, a rate
  // of zero, a path without a leading slash, a header rule without its text, and a body that is
  // not JSON.
  for (const char* body : {R"({"kind": "explode"})", R"({"kind": "status"})", R"({"kind": "status", "value": 42})",
                           R"({"kind": "rate", "value": 0})", R"({"kind": "drop_after", "path": "relative"})",
                           R"({"kind": "content_range"})", "not json"}) {
    SCOPED_TRACE(body);
    http::Request request;
    request.method = "POST";
    request.url = realm->url("/_faults");
    request.body = body;
    // Calls the client directly because exchange has no parameter for a request body.
    auto reply = http::Client::download().perform(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
  }
  // None of the refused rules may have been stored, not even in part.
  EXPECT_EQ(exchange(realm->url("/_faults")).body, "[]\n");
}

TEST(DevRealmCommandLine, FaultsGivenAtStartApply) {
  // Each argument is kind=value, followed by further settings after commas. The second rule names
  // no path, so it applies to the archive too.
  auto started = DevRealm::start({.args = {"--fault", "status=418,path=/downloads/Wow.exe",
                                            "--fault", "short_range=10,min_length=2"}});
  ASSERT_TRUE(started) << started.error().text();
  auto& realm = **started;
  EXPECT_EQ(exchange(realm.fileUrl("Wow.exe")).status, 418);
  auto reply = exchange(realm.fileUrl("Data/common.MPQ"), {{"Range", "bytes=0-99"}});
  // 100 bytes were asked for and the rule caps the reply at 10.
  EXPECT_EQ(reply.body.size(), 10u);
}

TEST(DevRealmCommandLine, RefusesBadFaultsAndNonLoopbackAddresses) {
  // The realm must refuse to start, since a dropped argument would leave a test running without
  // the fault it asked for.
  for (std::vector<std::string> args : {std::vector<std::string>{"--fault", "melt"},
                                        {"--fault", "drop_after=abc"},
                                        {"--listen", "0.0.0.0:0"}}) {
    SCOPED_TRACE(args[1]);
    EXPECT_FALSE(DevRealm::start({.clientSize = 4096, .args = args}));
  }
}

}  // namespace
}  // namespace korval::testkit
