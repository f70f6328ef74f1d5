// The game settings (CVars) the launcher manages from its own page: the catalogue with labels,
// groups, kinds, ranges and help, the per-host choices added before it is shown, and the
// check of a settings change sent by the page.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace korval {

class Config;

struct CVarSpec {
  std::string key;    // the name as written in Config.wtf
  std::string label;  // the name shown to the player
  std::string group;  // "Display", "Quality", "Sound" or "Client"
  std::string kind;   // "bool", "int", "float", "enum", "string" or "resolution"
  double min = 0;
  double max = 0;
  std::vector<std::string> options;
  std::string help;
};

// {"key", "label", "group", "kind", "min"?, "max"?, "options"?, "help"?}: zero limits, empty
// options and empty help are left out.
ordered_json cvarSpecJSON(const CVarSpec& spec);
ordered_json cvarSpecsJSON(const std::vector<CVarSpec>& specs);

// The catalogue in page order, which is also the order of the managed block in Config.wtf.
const std::vector<CVarSpec>& cvarCatalog();
// The catalogue entry whose key equals name ignoring case; null when the name is not managed.
const CVarSpec* findCVar(std::string_view name);

// Names filled from their own settings (realm list, account, auto-login credentials).
inline constexpr std::string_view kOwnFieldCVars[] = {"realmList", "accountName", "korvalAccount",
                                                      "korvalPassword"};

// A copy of the catalogue with this host's display modes and, when cfg is given, the client's
// installed locales as the offered choices.
std::vector<CVarSpec> managedCVars(const Config* cfg);

// Checks a map of setting name to value against the catalogue; the first problem found is
// returned as "<label>: <reason>" (or a sentence about the name itself).
Status validateClientSettings(const std::map<std::string, std::string>& settings);
Status validateValue(std::string_view value, const CVarSpec& spec);

}  // namespace korval
