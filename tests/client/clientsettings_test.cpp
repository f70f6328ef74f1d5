/*
 * Pins down what players may set and what they are offered: the exact refusal wording of the
 * validator, the JSON made from the catalogue, and the option lists drawn from display modes and
 * locale folders. The tests that ask for managed settings first fix DISPLAY where the screen
 * matters, because the offered resolutions and rates depend on it.
 */
#include "client/clientsettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/process.h"
#include "client/client_support.h"
#include "client/display.h"
#include "support/virtual_display.h"

using namespace korval;
using namespace korval::testkit;

namespace {

// Sets or clears DISPLAY for one test and puts the old value back.
class DisplayVar {
 public:
  // The old value is copied before the change, since setenv or unsetenv may invalidate the pointer
  // getenv returned. A null value clears the variable.
  explicit DisplayVar(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    value ? setenv("DISPLAY", value, 1) : unsetenv("DISPLAY");
  }
  ~DisplayVar() { old_ ? setenv("DISPLAY", old_->c_str(), 1) : unsetenv("DISPLAY"); }

 private:
  // Empty means DISPLAY was not set at all, which the destructor restores by unsetting it; a
  // variable set to "" comes back as "".
  std::optional<std::string> old_;
};

// Returns a reference into specs, so the vector must outlive its use. Passing a temporary works
// only within one full expression, as in the locale checks below.
const CVarSpec& specOf(const std::vector<CVarSpec>& specs, std::string_view key) {
  for (const auto& s : specs)
    if (s.key == key) return s;
  throw std::runtime_error("no " + std::string(key));
}

}  // namespace

TEST(ValidateClientSettings, AcceptsAndRefusesWithThePlayersWording) {
  struct Case {
    std::string name, value;
    std::string error;  // "" = accepted
  };
  // Limits are inclusive and tried from both sides where it matters: a 128-character device name
  // passes and 129 is refused. One leading plus sign is accepted, two signs are not.
  const Case cases[] = {
      {"gxrefresh", "60", ""},  // names match ignoring case
      {"gxRefresh", "+60", ""},
      {"gxRefresh", "20", "Refresh rate (Hz): must be between 24 and 360, got 20"},
      {"gxRefresh", "60.5", "Refresh rate (Hz): must be a whole number, got \"60.5\""},
      {"gxRefresh", "", "Refresh rate (Hz): must be a whole number, got \"\""},
      {"gxRefresh", "+-60", "Refresh rate (Hz): must be a whole number, got \"+-60\""},
      {"maxFPS", "-1", "Frame rate limit: must be between 0 and 1000, got -1"},
      {"gxWindow", "1", ""},
      {"gxWindow", "true", "Windowed mode: must be 0 or 1, got \"true\""},
      {"Gamma", "1.2", ""},
      {"Gamma", "0.2", "Gamma: must be between 0.3 and 3, got 0.2"},
      {"Gamma", "3.5", "Gamma: must be between 0.3 and 3, got 3.5"},
      {"Gamma", "NaN", "Gamma: must be a number, got \"NaN\""},
      {"Gamma", "bright", "Gamma: must be a number, got \"bright\""},
      {"Sound_MusicVolume", "1", ""},
      {"gxResolution", "1920x1080", ""},
      {"gxResolution", "1920X1080", "Resolution: must look like 1600x900, got \"1920X1080\""},
      {"gxResolution", "600x400", "Resolution: 600x400 is outside anything this client can display"},
      {"gxResolution", "99999x1080", "Resolution: 99999x1080 is outside anything this client can display"},
      {"locale", "enGB", ""},  // any known code, installed or not
      {"locale", "engb", "Locale: must be one of enUS, enGB, deDE, esES, esMX, frFR, itIT, koKR, "
                         "ruRU, zhCN, zhTW, ptBR, got \"engb\""},
      {"Sound_OutputDriverName", "", ""},
      {"Sound_OutputDriverName", std::string(128, 'a'), ""},
      {"Sound_OutputDriverName", std::string(129, 'a'),
       "Output device: is too long (129 characters, limit 128)"},
      {"Sound_OutputDriverName", "Speakers\nSET x \"1\"", "Output device: must not contain line breaks"},
      {"realmlist", "x", "realmList is set from its own field, not as a client setting"},
      {"KORVALPASSWORD", "x", "korvalPassword is set from its own field, not as a client setting"},
      {"gxApi", "d3d9", "\"gxApi\" is not a client setting the launcher manages"},
  };
  // A refusal is compared by its full text; a value wrongly let through shows up as "accepted"
  // instead of reading an error that isn't there.
  for (const auto& tc : cases) {
    auto st = validateClientSettings({{tc.name, tc.value}});
    if (tc.error.empty())
      EXPECT_TRUE(st) << tc.name << "=" << tc.value << ": " << st.error().text();
    else
      EXPECT_EQ(st ? "accepted" : st.error().text(), tc.error) << tc.name << "=" << tc.value;
  }
  // One bad value refuses the whole set: gxWindow is fine in both calls, but farclip 1278 is one
  // over what passes.
  EXPECT_TRUE(validateClientSettings({{"gxWindow", "1"}, {"farclip", "1277"}}));
  EXPECT_FALSE(validateClientSettings({{"gxWindow", "1"}, {"farclip", "1278"}}));
}

TEST(CVarCatalog, JSONShape) {
  // The numeric indexes below depend on catalogue order, so adding or moving an entry means
  // updating them along with the count.
  const auto& catalog = cvarCatalog();
  ASSERT_EQ(catalog.size(), 27u);
  EXPECT_EQ(catalog.front().key, "gxWindow");
  EXPECT_EQ(catalog.back().key, "readEULA");
  auto json = cvarSpecsJSON(catalog);
  EXPECT_EQ(dumpJSON(json[0], -1),
            R"j({"key":"gxWindow","label":"Windowed mode","group":"Display","kind":"bool",)j"
            R"j("help":"Run in a window instead of fullscreen."})j");
  EXPECT_EQ(dumpJSON(json[3], -1),
            R"j({"key":"gxRefresh","label":"Refresh rate (Hz)","group":"Display","kind":"int",)j"
            R"j("min":24,"max":360})j");
  EXPECT_EQ(dumpJSON(json[6], -1),
            R"j({"key":"Gamma","label":"Gamma","group":"Display","kind":"float","min":0.3,"max":3})j");
  // A zero limit is left out: maxFPS has only a max.
  EXPECT_EQ(dumpJSON(json[11], -1),
            R"j({"key":"maxFPS","label":"Frame rate limit","group":"Display","kind":"int",)j"
            R"j("max":1000,"help":"0 means no limit."})j");
  EXPECT_EQ(json[21]["options"].size(), 12u);
}

TEST(DisplayModes, ResolutionsAndRatesFromModes) {
  // Each list filters on its own. 640x480 is dropped as a resolution yet its 75 Hz stays; rates 1
  // and 0 are dropped yet 1920x1200 and 800x600 stay. Repeats collapse, so 60 appears once, and
  // both lists run from largest to smallest.
  std::vector<DisplayMode> modes = {
      {1280, 720, 60}, {1920, 1080, 60}, {1920, 1080, 144}, {640, 480, 75},
      {1920, 1200, 1}, {800, 600, 0},   {1280, 1024, 60},
  };
  EXPECT_EQ(resolutionsOf(modes), (std::vector<std::string>{"1920x1200", "1920x1080", "1280x1024",
                                                            "1280x720", "800x600"}));
  EXPECT_EQ(refreshRatesOf(modes), (std::vector<std::string>{"144", "75", "60"}));
  EXPECT_TRUE(resolutionsOf({}).empty());
}

TEST(ManagedCVars, WithoutADisplayOffersTheCatalogue) {
  // Keeps the screen of the machine running the tests from filling in the options.
  DisplayVar none(nullptr);
  ClientFixture c({"deDE", "enUS"});
  auto specs = managedCVars(c.cfg.get());
  EXPECT_TRUE(specOf(specs, "gxResolution").options.empty());
  EXPECT_TRUE(specOf(specs, "gxResolution").help.empty());
  EXPECT_TRUE(specOf(specs, "gxRefresh").options.empty());
  // The folders were given as deDE, enUS, so the offered order does not follow the order they were
  // created in.
  EXPECT_EQ(specOf(specs, "locale").options, (std::vector<std::string>{"enUS", "deDE"}));

  // With no config, or a client without locale folders, there is nothing to narrow the choice and
  // all 12 codes are offered.
  EXPECT_EQ(specOf(managedCVars(nullptr), "locale").options.size(), 12u);
  ClientFixture noLocales(std::vector<std::string>{});
  EXPECT_EQ(specOf(managedCVars(noLocales.cfg.get()), "locale").options.size(), 12u);
}

TEST(ManagedCVars, OffersTheXServersModes) {
  VirtualDisplay x("1280x1024x24");
  if (x.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  // Declared after the virtual display, so it is destroyed first and DISPLAY is restored before
  // that server goes away.
  DisplayVar display(x.name().c_str());
  auto specs = managedCVars(nullptr);
  const auto& resolution = specOf(specs, "gxResolution");
  // Only membership is checked, which leaves room for other modes the server may list.
  EXPECT_NE(std::find(resolution.options.begin(), resolution.options.end(), "1280x1024"),
            resolution.options.end());
  EXPECT_EQ(resolution.help, "Your desktop is 1280x1024.");
}
