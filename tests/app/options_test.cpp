/*
 * Checks how parseOptions turns an argument list into an Options value, which exact error text it
 * returns for a list it refuses, and that optionUsage describes the options with their defaults.
 * The two parsing tests walk tables and share no state, so a new spelling usually needs just a new
 * row. Accepted rows are compared field by field, refused rows by their whole message.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace korval {
namespace {

using Args = std::vector<std::string>;

// Parsing ends quietly at the first argument that is not an option: "-version", "extra", "-bogus"
// succeeds because "-bogus" is never reached, although it is refused on its own. "--", "-" and the
// help options end it the same way. When an option is repeated the last value wins, so ports 1 and
// 2 give 2.
TEST(ParseOptions, ReadsEveryFormUpToTheFirstNonOption) {
  struct Case {
    Args args;
    // Fields a row leaves out keep their Options defaults, so each row also checks that options
    // not given stay untouched.
    Options want;
  } cases[] = {
      {{}, {}},
      {{"-port", "9000"}, {.port = 9000}},
      {{"--port=0"}, {.port = 0}},
      {{"-port=-5"}, {.port = -5}},
      {{"-port", "1", "--port", "2"}, {.port = 2}},
      {{"-sync", "-repair"}, {.sync = true, .repair = true}},
      {{"-sync=true", "--repair=false"}, {.sync = true}},
      {{"--no-browser", "-browser=1"}, {.noBrowser = true, .browser = true}},
      {{"-no-update"}, {.noUpdate = true}},
      {{"-sync", "false", "-port", "1"}, {.sync = true}},  // a boolean takes no separate value
      {{"-version", "extra", "-bogus"}, {.version = true}},
      {{"-elevated-op", "clearcache"}, {.elevatedOp = "clearcache"}},
      {{"-elevated-op", "-version"}, {.elevatedOp = "-version"}},
      {{"-elevated-op="}, {}},
      {{"--", "-bogus"}, {}},
      {{"-", "-bogus"}, {}},
      {{"-h"}, {.help = true}},
      {{"-sync", "--help", "-bogus"}, {.sync = true, .help = true}},
      {{"-sync", "-limit-rate", "2"}, {.sync = true, .limitRate = 2}},
      {{"-limit-rate=0.5"}, {.limitRate = 0.5}},
      {{"-limit-rate=0"}, {.limitRate = 0}},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The brackets keep argument borders visible in a failure: [-port][9000] differs from
    // [-port=9000].
    for (const auto& a : c.args) shown += "[" + a + "]";
    auto got = parseOptions(c.args);
    ASSERT_TRUE(got) << shown << ": " << got.error().text();
    // The comparison goes field by field, so a field added to Options goes unchecked until it gets
    // a line here.
    EXPECT_EQ(got->port, c.want.port) << shown;
    EXPECT_EQ(got->noBrowser, c.want.noBrowser) << shown;
    EXPECT_EQ(got->browser, c.want.browser) << shown;
    EXPECT_EQ(got->sync, c.want.sync) << shown;
    EXPECT_EQ(got->repair, c.want.repair) << shown;
    // Exact comparison works because the rates in the table, 0, 0.5 and 2, have exact binary
    // forms.
    EXPECT_EQ(got->limitRate, c.want.limitRate) << shown;
    EXPECT_EQ(got->version, c.want.version) << shown;
    EXPECT_EQ(got->noUpdate, c.want.noUpdate) << shown;
    EXPECT_EQ(got->elevatedOp, c.want.elevatedOp) << shown;
    EXPECT_EQ(got->help, c.want.help) << shown;
  }
}

// Messages name the option with one dash and without its value, so "--Port=1" is reported as
// "-Port". A bare "-port" lacks a value, while "-port=" has an empty one that then fails as a
// number.
TEST(ParseOptions, RefusesUnknownOptionsAndBadValues) {
  struct Case {
    Args args;
    const char* error;
  } cases[] = {
      {{"-bogus"}, "unknown option: -bogus"},
      {{"-sync", "--Port=1"}, "unknown option: -Port"},
      {{"-port"}, "option needs a value: -port"},
      {{"-port", "abc"}, "invalid value \"abc\" for option -port: not a whole number"},
      {{"-port="}, "invalid value \"\" for option -port: not a whole number"},
      {{"-port=80x"}, "invalid value \"80x\" for option -port: not a whole number"},
      {{"-port=99999999999"}, "invalid value \"99999999999\" for option -port: out of range"},
      {{"-sync=maybe"}, "invalid value \"maybe\" for option -sync: expected true or false"},
      {{"---sync"}, "bad option syntax: ---sync"},
      {{"-=x"}, "bad option syntax: -=x"},
      {{"-limit-rate", "fast"}, "invalid value \"fast\" for option -limit-rate: not a number"},
      {{"-limit-rate=0.05"}, "invalid value 0.05 for option -limit-rate: 0 (no limit) or 0.1 to 100000 MB/s"},
      {{"-limit-rate=-1.5"}, "invalid value -1.5 for option -limit-rate: 0 (no limit) or 0.1 to 100000 MB/s"},
  };
  for (const auto& c : cases) {
    auto got = parseOptions(c.args);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(OptionUsage, ListsEveryOptionWithHelpAndDefault) {
  // Only substrings are looked for, so the order and layout of the list may change freely.
  std::string usage = optionUsage();
  for (const char* line :
       {"-port int", "local UI port (0 picks any free port) (default 7788)",
        "serve the UI but open no window (default false)",
        "open in the default browser instead of the app window (default false)",
        "download/patch without the UI, then exit (default false)",
        "with -sync: verify every file by hash (default false)", "print version and exit (default false)",
        "do not update the launcher on start (default false)", "-elevated-op string",
        "internal: perform one privileged operation and exit (default \"\")", "-limit-rate number",
        "with -sync: download speed limit in MB/s, 0 for none, -1 for the saved setting (default -1)"})
    EXPECT_NE(usage.find(line), std::string::npos) << line << "\n" << usage;
}

}  // namespace
}  // namespace korval
