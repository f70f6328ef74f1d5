/*
 * Builds the table of game settings the launcher manages, turns its entries into JSON for the
 * page, and checks values sent back against it. One static catalogue is the shared source:
 * findCVar hands out pointers into it, while managedCVars works on a copy and fills in this
 * machine's resolutions, refresh rates and installed locales. A change goes through
 * validateClientSettings, which finds the entry by name and passes it with the value to
 * validateValue. That check reads the plain catalogue, so the choices offered for this host guide
 * the page but do not narrow what is accepted.
 */
#include "client/clientsettings.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <fmt/format.h>

#include "base/text.h"
#include "client/display.h"
#include "client/locales.h"

namespace korval {

namespace {

std::vector<std::string> knownLocaleOptions() {
  return {kKnownLocales.begin(), kKnownLocales.end()};
}

// The entries are filled by position in the order of CVarSpec's fields, so reordering that struct
// would put values into the wrong fields. Both helpers fix the parts their kind doesn't vary: a
// bool has zero limits and no options, a ranged entry has limits but no options.
std::vector<CVarSpec> buildCatalog() {
  auto boolean = [](std::string key, std::string label, std::string group, std::string help = "") {
    return CVarSpec{std::move(key), std::move(label), std::move(group), "bool", 0, 0, {},
                    std::move(help)};
  };
  auto ranged = [](std::string key, std::string label, std::string group, std::string kind,
                   double min, double max, std::string help = "") {
    return CVarSpec{std::move(key), std::move(label), std::move(group), std::move(kind), min, max,
                    {}, std::move(help)};
  };
  return {
      boolean("gxWindow", "Windowed mode", "Display", "Run in a window instead of fullscreen."),
      boolean("gxMaximize", "Maximize window", "Display",
              "Fills the screen with a borderless window."),
      CVarSpec{"gxResolution", "Resolution", "Display", "resolution"},
      ranged("gxRefresh", "Refresh rate (Hz)", "Display", "int", 24, 360),
      boolean("hwDetect", "Re-detect hardware on next launch", "Display",
              "Lets the client redo its own graphics detection once. It normally turns itself "
              "back off."),
      boolean("gxFixLag", "Fix lag", "Display"),
      ranged("Gamma", "Gamma", "Display", "float", 0.3, 3),
      boolean("DesktopGamma", "Use desktop gamma", "Display"),
      boolean("gxVSync", "Vertical sync", "Display",
              "Caps the frame rate to your monitor and removes tearing."),
      boolean("gxTripleBuffer", "Triple buffering", "Display",
              "Smoother with vsync on, at the cost of a little input latency."),
      boolean("gxCursor", "Hardware cursor", "Display",
              "Off by default — it causes stuttering and frame drops on some cards. Safe to turn "
              "back on."),
      ranged("maxFPS", "Frame rate limit", "Display", "int", 0, 1000, "0 means no limit."),
      ranged("maxFPSBk", "Frame rate limit (background)", "Display", "int", 0, 1000,
             "Applies when the window is not focused. Keeps a minimised client from cooking the "
             "GPU."),
      ranged("farclip", "View distance", "Quality", "int", 50, 1277),
      ranged("groundEffectDensity", "Ground clutter density", "Quality", "int", 0, 256),
      boolean("specular", "Specular lighting", "Quality"),
      boolean("projectedTextures", "Projected textures", "Quality"),
      ranged("gxMultisampleQuality", "Antialiasing quality", "Quality", "float", 0, 16),
      ranged("Sound_MusicVolume", "Music volume", "Sound", "float", 0, 1),
      ranged("Sound_AmbienceVolume", "Ambience volume", "Sound", "float", 0, 1),
      CVarSpec{"Sound_OutputDriverName", "Output device", "Sound", "string"},
      CVarSpec{"locale", "Locale", "Client", "enum", 0, 0, knownLocaleOptions(),
               "Only change this if the matching locale data is installed."},
      boolean("movie", "Play intro movie", "Client"),
      boolean("fileErrors", "Log missing game files", "Client",
              "Writes Errors/MissingFiles.txt listing anything the client could not open. Leave "
              "on — it costs nothing and it is the only way to find a missing texture."),
      boolean("showToolsUI", "Show tools UI", "Client"),
      boolean("readTOS", "Skip terms-of-service prompt", "Client"),
      boolean("readEULA", "Skip EULA prompt", "Client"),
  };
}

// Limits are whole numbers except Gamma's 0.3; keep whole ones integral in JSON (24, not 24.0).
ordered_json number(double v) {
  // The 1e15 bound keeps the cast well inside int64_t's range; infinity fails it and stays a
  // double. So 360.0 becomes 360, while 0.3 differs from its floor and is returned as it is.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return int64_t(v);
  return v;
}

// from_chars takes no leading "+" while a typed number may have one; "+-1" stays invalid.
std::optional<std::string_view> withoutPlus(std::string_view s) {
  if (!s.starts_with('+')) return s;
  s.remove_prefix(1);
  // Without this test "+-1" would be cut to "-1", which from_chars accepts as a number.
  if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  return s;
}

// Succeeds only when the number takes up the whole text. "12px" stops from_chars at "p", short of
// the end, and " 12" fails at once because from_chars skips no blanks. A value too large for T
// sets ec and is refused too, not clamped.
template <class T>
std::optional<T> parseAll(std::string_view s) {
  auto digits = withoutPlus(s);
  if (!digits || digits->empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), v);
  if (ec != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  return v;
}

// "60.0" is refused here, since integer parsing stops at the point.
std::optional<int64_t> parseWhole(std::string_view s) { return parseAll<int64_t>(s); }

std::optional<double> parseNumber(std::string_view s) {
  auto v = parseAll<double>(s);
  // NaN compares false against both limits and would slip through the range check.
  if (v && std::isnan(*v)) return std::nullopt;
  // Infinity can still come through, as from_chars reads "inf"; the range check in validateValue
  // turns it away.
  return v;
}

std::string joinOptions(const std::vector<std::string>& options) {
  std::string out;
  for (const auto& o : options) out += (out.empty() ? "" : ", ") + o;
  return out;
}

}  // namespace

ordered_json cvarSpecJSON(const CVarSpec& spec) {
  ordered_json j;
  j["key"] = spec.key;
  j["label"] = spec.label;
  j["group"] = spec.group;
  j["kind"] = spec.kind;
  // Zero doubles as "no limit given", so a true limit of 0 is dropped as well: maxFPS, 0 to 1000,
  // is sent with only "max". A reader has to take a missing "min" on a ranged entry as 0.
  if (spec.min != 0) j["min"] = number(spec.min);
  if (spec.max != 0) j["max"] = number(spec.max);
  if (!spec.options.empty()) j["options"] = spec.options;
  if (!spec.help.empty()) j["help"] = spec.help;
  return j;
}

ordered_json cvarSpecsJSON(const std::vector<CVarSpec>& specs) {
  ordered_json list = ordered_json::array();
  for (const auto& s : specs) list.push_back(cvarSpecJSON(s));
  return list;
}

const std::vector<CVarSpec>& cvarCatalog() {
  // Built on the first call and not changed afterwards, which is why findCVar can return pointers
  // that callers need not free.
  static const std::vector<CVarSpec> catalog = buildCatalog();
  return catalog;
}

const CVarSpec* findCVar(std::string_view name) {
  for (const auto& spec : cvarCatalog())
    if (equalFold(spec.key, name)) return &spec;
  return nullptr;
}

std::vector<CVarSpec> managedCVars(const Config* cfg) {
  // A copy, because the choices set below belong to this host and this call, and the shared
  // catalogue must stay as built.
  std::vector<CVarSpec> specs = cvarCatalog();
  // Asked once, so that both lists and the desktop size come from the same answer.
  DisplayInfo display = primaryDisplay();
  std::vector<std::string> resolutions = resolutionsOf(display.modes);
  std::vector<std::string> rates = refreshRatesOf(display.modes);
  for (auto& spec : specs) {
    if (spec.key == "gxResolution") {
      // With no display the options stay empty and cvarSpecJSON leaves them out.
      if (!resolutions.empty()) spec.options = resolutions;
      if (display.current)
        spec.help = fmt::format("Your desktop is {}x{}.", display.current->width,
                                display.current->height);
    } else if (spec.key == "gxRefresh") {
      if (!rates.empty()) spec.options = rates;
    } else if (spec.key == "locale" && cfg) {
      // When no locale is installed, the known locales from the catalogue remain as the choices.
      if (auto installed = localeDirs(*cfg); !installed.empty()) spec.options = installed;
    }
  }
  return specs;
}

// Only the fields of spec decide the outcome, so a caller may pass a catalogue entry or one from
// managedCVars. An empty Status means the value is accepted.
Status validateValue(std::string_view value, const CVarSpec& spec) {
  const std::string& kind = spec.kind;
  if (kind == "bool") {
    if (value != "0" && value != "1") return fail("must be 0 or 1, got " + quote(value));
  } else if (kind == "int") {
    auto v = parseWhole(value);
    if (!v) return fail("must be a whole number, got " + quote(value));
    // Both limits are allowed values: for gxRefresh 24 and 360 pass and 361 is refused.
    if (double(*v) < spec.min || double(*v) > spec.max)
      return fail(fmt::format("must be between {} and {}, got {}", int64_t(spec.min),
                              int64_t(spec.max), *v));
  } else if (kind == "float") {
    auto v = parseNumber(value);
    if (!v) return fail("must be a number, got " + quote(value));
    if (*v < spec.min || *v > spec.max)
      return fail(fmt::format("must be between {} and {}, got {}", spec.min, spec.max, *v));
  } else if (kind == "enum") {
    // The comparison is exact, including case, unlike the lookup of a setting's name.
    if (std::find(spec.options.begin(), spec.options.end(), value) == spec.options.end())
      return fail("must be one of " + joinOptions(spec.options) + ", got " + quote(value));
  } else if (kind == "string") {
    // Exactly 128 still passes, and so does an empty value.
    if (value.size() > 128)
      return fail(fmt::format("is too long ({} characters, limit 128)", value.size()));
    if (value.find_first_of("\r\n") != std::string_view::npos)
      return fail("must not contain line breaks");
  } else if (kind == "resolution") {
    // Compiled once and reused. At most five digits per side means that neither number can
    // overflow an int; the "x" must be lower case.
    static const RE2 shape(R"(^(\d{3,5})x(\d{3,5})$)");
    int w = 0, h = 0;
    if (!RE2::FullMatch(value, shape, &w, &h))
      return fail("must look like 1600x900, got " + quote(value));
    // The pattern alone would let 100x100 or 99999x99999 through. 640x480 is the smallest size
    // accepted and 16384x16384 the largest.
    if (w < 640 || w > 16384 || h < 480 || h > 16384)
      return fail(fmt::format("{}x{} is outside anything this client can display", w, h));
  }
  return {};
}

// The map is walked in the sorted order of its names, so with several bad settings the one
// reported is the first by name, not the first on the page.
Status validateClientSettings(const std::map<std::string, std::string>& settings) {
  for (const auto& [name, value] : settings) {
    // Tested before the lookup because these names are not in the catalogue: findCVar would refuse
    // them too, but with a text that does not point to the field they belong to.
    for (std::string_view own : kOwnFieldCVars)
      if (equalFold(name, own))
        return fail(fmt::format("{} is set from its own field, not as a client setting", own));
    const CVarSpec* spec = findCVar(name);
    if (!spec) return fail(quote(name) + " is not a client setting the launcher manages");
    // The label gives the reason its context, as in "Refresh rate (Hz): must be between 24 and
    // 360, got 500".
    if (auto st = validateValue(value, *spec); !st) return failWrap(spec->label, st.error());
  }
  return {};
}

}  // namespace korval
