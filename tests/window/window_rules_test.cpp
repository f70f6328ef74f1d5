// The window's pure rules: its size, which links leave it, the page-function messages and the
// notice of a long run's end.
#include <gtest/gtest.h>

#include <chrono>

#include "base/log.h"
#include "window/external_link.h"
#include "window/notice.h"
#include "window/page_bridge.h"
#include "window/window_size.h"

namespace korval {
namespace {

using namespace std::chrono_literals;

// Both sides are scaled by the percentage and the fraction is dropped: at 133, 1120 * 1.33 =
// 1489.6 gives 1489 and 720 * 1.33 = 957.6 gives 957. Rounding to the nearest would fail that row.
// A scale of zero or below gives the size for 100.
TEST(WindowSize, FollowsTheDisplayScaleRoundedDown) {
  struct Case { int scale; WindowSize size; };
  for (auto [scale, size] : {Case{100, {1120, 720}}, Case{125, {1400, 900}}, Case{150, {1680, 1080}},
                             Case{175, {1960, 1260}}, Case{133, {1489, 957}}, Case{0, {1120, 720}},
                             Case{-5, {1120, 720}}})
    EXPECT_EQ(windowSizeFor(scale), size) << scale;
}

TEST(ExternalLink, OpensOnlyWebAddressesWithAHost) {
  struct Case { const char* url; std::optional<std::string> opened; };
  for (const auto& [url, opened] : {
           Case{"https://korval-wow.net/news", "https://korval-wow.net/news"},
           Case{"  HTTP://Example.org/a?b=1  ", "http://Example.org/a?b=1"},
           Case{"mailto:gm@korval-wow.net", std::nullopt},
           Case{"file:///etc/passwd", std::nullopt},
           Case{"javascript:alert(1)", std::nullopt},
           Case{"korval", std::nullopt},
           Case{"http://", std::nullopt},
           Case{"http:///path-only", "http://path-only/"},  // read as browsers read it
           Case{"", std::nullopt},
       })
    EXPECT_EQ(webLink(url), opened) << url;
}

TEST(ExternalLink, RefusalIsLoggedWithTheAddressQuoted) {
  openExternal("file:///etc/passwd");
  // The refusal is looked for in the newest entry only, so nothing may log between the call and
  // this snapshot.
  auto entries = logSnapshot();
  ASSERT_FALSE(entries.empty());
  EXPECT_NE(entries.back().find("refused to open a non-web link: \"file:///etc/passwd\""), std::string::npos)
      << entries.back();
}

TEST(ExternalLink, OnlyTheLaunchersOwnPageLoadsInTheWindow) {
  const std::string page = "http://127.0.0.1:7788/";
  struct Case { const char* target; bool newWindow; bool gesture; Navigation choice; };
  // A target loads only if scheme, host and port all match the page's: port 7789, https and
  // localhost each fail, as localhost is compared by name and not by the address it stands for.
  // For a foreign web address the gesture decides: with one it leaves for the browser, without one
  // it is kept out, so a script cannot open the browser by itself.
  for (const auto& c : {
           Case{"http://127.0.0.1:7788/", false, false, Navigation::Load},
           Case{"http://127.0.0.1:7788/static/x.css", false, true, Navigation::Load},
           Case{"http://127.0.0.1:7788/", true, true, Navigation::Leave},  // a popup is never the window
           Case{"http://127.0.0.1:7789/", false, false, Navigation::KeepOut},
           Case{"https://127.0.0.1:7788/", false, false, Navigation::KeepOut},
           Case{"http://localhost:7788/", false, false, Navigation::KeepOut},
           Case{"https://korval-wow.net/news", false, true, Navigation::Leave},
           Case{"https://korval-wow.net/news", false, false, Navigation::KeepOut},
           Case{"about:blank", false, false, Navigation::KeepOut},
       })
    EXPECT_EQ(navigationFor(page, c.target, c.newWindow, c.gesture), c.choice) << c.target;
}

// Records each action as a line of text, so a test can compare both which action ran and the
// argument it got.
struct Calls {
  std::vector<std::string> made;
  // The lambdas hold this object's address, so it must outlive the PageActions returned here.
  PageActions actions() {
    return {.drag = [this] { made.push_back("drag"); },
            .minimize = [this] { made.push_back("minimize"); },
            .maximize = [this] { made.push_back("maximize"); },
            .close = [this] { made.push_back("close"); },
            .pickFolder = [this](const std::string& title) {
              made.push_back("pick " + title);
              // A fixed folder, so the tests can recognise it when it comes back as the call's
              // result.
              return std::string("/home/player/Games/WoW");
            },
            .openExternal = [this](const std::string& url) { made.push_back("open " + url); }};
  }
};

// Takes a message through both stages, parsing and running. A parse error returns before any
// action can run, and the caller sees a refusal from either stage the same way.
Result<json> call(Calls& calls, std::string_view message) {
  auto parsed = parsePageCall(message);
  if (!parsed) return std::unexpected(parsed.error());
  return runPageCall(calls.actions(), *parsed);
}

TEST(PageBridge, RunsEachPageFunction) {
  Calls calls;
  struct Case { const char* message; const char* effect; json result; };
  // Arguments are read leniently: args may be left out, a blank or missing title becomes "Choose a
  // folder", and the number 42 is passed on as an empty address. Functions with nothing to answer
  // give null.
  for (const auto& c : {
           Case{R"({"id":1,"name":"kvDrag","args":[]})", "drag", nullptr},
           Case{R"({"id":2,"name":"kvMinimize","args":[]})", "minimize", nullptr},
           Case{R"({"id":3,"name":"kvMaximize"})", "maximize", nullptr},
           Case{R"({"id":4,"name":"kvClose","args":[]})", "close", nullptr},
           Case{R"({"id":5,"name":"kvPickFolder","args":["Where the game goes"]})", "pick Where the game goes",
                "/home/player/Games/WoW"},
           Case{R"({"id":6,"name":"kvPickFolder","args":["   "]})", "pick Choose a folder", "/home/player/Games/WoW"},
           Case{R"({"id":7,"name":"kvPickFolder","args":[]})", "pick Choose a folder", "/home/player/Games/WoW"},
           Case{R"({"id":8,"name":"kvOpenExternal","args":["https://korval-wow.net/"]})",
                "open https://korval-wow.net/", nullptr},
           Case{R"({"id":9,"name":"kvOpenExternal","args":[42]})", "open ", nullptr},
       }) {
    // Without this the record would still hold the earlier rows' actions and the comparison below
    // would fail.
    calls.made.clear();
    auto result = call(calls, c.message);
    ASSERT_TRUE(result) << c.message << ": " << result.error().text();
    EXPECT_EQ(*result, c.result) << c.message;
    // Comparing the whole list also proves that the action ran once and that no other ran with it.
    EXPECT_EQ(calls.made, std::vector<std::string>{c.effect}) << c.message;
  }
}

TEST(PageBridge, RefusesMalformedCallsAndDoesNothing) {
  Calls calls;
  // Covers text that is not JSON, JSON that is not an object, a missing id or name, an id that is
  // a string, and unknown names. "constructor" is a name JavaScript objects inherit, and it must
  // be refused like any other unknown one.
  for (const char* message : {"", "not json", "[]", R"({"name":"kvClose"})", R"({"id":1})",
                              R"({"id":"1","name":"kvClose"})", R"({"id":1,"name":"kvFormatDisk"})",
                              R"({"id":1,"name":"constructor"})"})
    EXPECT_FALSE(call(calls, message)) << message;
  // The record is not cleared in the loop, so this one check covers every message above.
  EXPECT_TRUE(calls.made.empty());
}

TEST(PageBridge, ReplyIsAScriptLiteralWhateverTheFolderName) {
  // Quotes, a closing script tag and the line separators that end a JS string literal in old engines.
  std::string reply = replyScript(7, json("/home/p/\"a\"</script>\u2028b\\"));
  EXPECT_EQ(reply, R"(window.__korvalReply(7, "/home/p/\"a\"</script>\u2028b\\");)");
  EXPECT_EQ(replyScript(3, json(nullptr)), "window.__korvalReply(3, null);");
}

TEST(ChainNotice, TellsOfALongRunsEndOnlyWhenThePlayerLooksElsewhere) {
  struct Case {
    ChainOutcome outcome;
    bool focused;
    std::optional<Notice> notice;
  };
  const Notice updated{"Update finished", "Korval WoW is ready to play."};
  // The run must last more than a minute: 61s gives a notice, 60s does not, and an error does not
  // lift that limit. Focus or cancelling silences even a five-minute run. An outcome whose kind is
  // not set is worded as an update.
  for (const auto& [outcome, focused, notice] : {
           Case{{.kind = "update", .took = 5min}, false, updated},
           Case{{.kind = "repair", .took = 61s}, false, Notice{"Repair finished", "Korval WoW is ready to play."}},
           Case{{.kind = "update", .took = 5min, .error = "cannot write Data/common.MPQ: disk full"}, false,
                Notice{"Update failed", "Korval WoW could not finish: cannot write Data/common.MPQ: disk full"}},
           Case{{.kind = "update", .took = 5min}, true, std::nullopt},
           Case{{.kind = "update", .took = 60s}, false, std::nullopt},
           Case{{.kind = "update", .took = 59s, .error = "x"}, false, std::nullopt},
           Case{{.kind = "update", .took = 5min, .cancelled = true}, false, std::nullopt},
           Case{{.took = 2min}, false, updated},
       })
    EXPECT_EQ(chainNotice(outcome, focused), notice) << outcome.kind << " " << outcome.took.count();
}

}  // namespace
}  // namespace korval
