/*
 * Turns the header lines of an add-on's TOC into the title, notes, category and dependency names
 * of an AddonMeta. applyTOC decodes the bytes once and hands the same text to tocField for single
 * values and to parseTOCDeps for names gathered over several lines. The category comes last,
 * because its fallback searches the title and notes already found. The fixed patterns and the
 * keyword table are function-local statics, built on first use and then only read.
 */
#include "content/toc.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "content/toctext.h"

namespace korval {

namespace {

// X-Category values as add-on sites spell them, keyed in lower case.
constexpr std::pair<std::string_view, std::string_view> kCategoryAliases[] = {
    {"combat", "Raid & Combat"},
    {"raid", "Raid & Combat"},
    {"boss encounters", "Raid & Combat"},
    {"interface enhancements", "Interface"},
    {"misc", "Interface"},
    {"miscellaneous", "Interface"},
    {"inventory", "Bags & Inventory"},
    {"bags", "Bags & Inventory"},
    {"bags & inventory", "Bags & Inventory"},
    {"map", "Map & Travel"},
    {"maps", "Map & Travel"},
    {"minimap", "Map & Travel"},
    {"unitframe", "Unit Frames & Bars"},
    {"unit frames", "Unit Frames & Bars"},
    {"action bars", "Unit Frames & Bars"},
    {"buffs & debuffs", "Unit Frames & Bars"},
    {"buffs", "Unit Frames & Bars"},
    {"chat/communication", "Chat & Mail"},
    {"chat", "Chat & Mail"},
    {"chat & social", "Chat & Mail"},
    {"communication", "Chat & Mail"},
    {"mail", "Chat & Mail"},
    {"tradeskill", "Professions"},
    {"professions", "Professions"},
    {"auction", "Auction & Money"},
    {"development tools", "Tools"},
    {"libraries", "Tools"},
    {"quest", "Quests"},
};

struct KeywordRule {
  std::string_view category;
  std::vector<std::string_view> keywords;  // plain substrings, tried in order
};

// Ordered: the first rule with a keyword in the text wins, so "raid frame" reads as a raid
// add-on (rule 2) before it could read as a bar (rule 7).
const std::vector<KeywordRule>& keywordRules() {
  // Order inside one rule does not change the result, since its keywords share a category; the
  // order of the rules does.
  static const std::vector<KeywordRule> rules = {
      {"Professions",
       {"milling", "prospecting", "smelting", "profession", "tradeskill", "recipe", "craft"}},
      {"Raid & Combat",
       {"boss", "raid", "combat", "damage", "threat", "dps", "healing", "encounter", "dying",
        "affliction", "battle", "locked out", "lockout"}},
      {"Bags & Inventory", {"inventory", "bag", "bank", "loot", "item", "equipment", "gear"}},
      {"Map & Travel", {"map", "minimap", "gather", "node", "coordinate", "travel", "flight"}},
      {"Quests", {"quest", "objective", "achievement"}},
      {"Chat & Mail", {"chat", "mail", "mailbox", "guild", "whisper", "friend"}},
      {"Unit Frames & Bars",
       {"unit frame", "action bar", "casting bar", "cast bar", "raid frame", "bar"}},
      {"Interface",
       {"cooldown", "click-cast", "click cast", "hud", "display", "frame", "panel", "button",
        "tooltip", "interface", "overlay", "window", "media", "skin", "font"}},
      {"Auction & Money", {"auction", "gold", "money", "price", "vendor", "merchant", "selling"}},
      {"Tools", {"librar", "debug", "bug", "error", "lua"}},
  };
  return rules;
}

// Without (?m), ^ and $ mean the ends of the whole input, so the caller must pass one line at a
// time. Only "Required" may stand before "Dep", so an OptionalDeps line does not match.
const RE2& dependencyLine() {
  static const RE2 re(R"re((?i)^\s*##\s*(?:Required)?Dep(?:endencies|s)\s*:\s*(.+)$)re");
  return re;
}

const RE2& uiEscape() {
  static const RE2 re(R"re(\|c[0-9a-fA-F]{8}|\|r|\|T[^|]*\|t|\|A[^|]*\|a|\|n)re");
  return re;
}

// A localisation constant (ADDON_CATEGORY_BAGS) that some TOCs put where a name belongs.
const RE2& constantLike() {
  // Needs at least one underscore, so a plain "PVP" still counts as a name.
  static const RE2 re(R"re(^[A-Z0-9]+(_[A-Z0-9]+)+$)re");
  return re;
}

// Title "Mail Map" without notes gives "Map & Travel": the map rule stands before the mail rule,
// and the position in the text does not matter.
std::string keywordCategory(std::string_view title, std::string_view notes) {
  std::string text = toLower(std::string(title) + " " + std::string(notes));
  for (const auto& rule : keywordRules())
    for (auto keyword : rule.keywords)
      if (text.find(keyword) != std::string::npos) return std::string(rule.category);
  return "Other";
}

}  // namespace

std::string stripUIEscapes(std::string_view text) {
  std::string s(text);
  RE2::GlobalReplace(&s, uiEscape(), "");
  return trimSpace(s);
}

// Only blanks may stand between key and colon, so "Title" does not pick up a "Title-deDE" line.
// With (?m) the pattern can match at any line, and the leftmost match wins.
std::string tocField(std::string_view text, std::string_view key) {
  // \s also matches a line end, so an empty value takes the next line's text.
  RE2 field("(?im)^\\s*##\\s*" + RE2::QuoteMeta(key) + "\\s*:\\s*(.+)$");
  std::string value;
  if (!field.ok() || !RE2::PartialMatch(text, field, &value)) return "";
  return stripUIEscapes(trimSpace(value));
}

std::string curseProjectName(std::string_view text, std::string_view title) {
  std::string name = tocField(text, "X-Curse-Project-Name");
  // Every string contains the empty one, so without the title test an add-on with no title would
  // lose its project name.
  if (!name.empty() && !title.empty()) {
    std::string n = toLower(name), t = toLower(title);
    if (n.find(t) != std::string::npos || t.find(n) != std::string::npos) return "";
  }
  return name;
}

std::string addonCategory(std::string_view value, std::string_view title, std::string_view notes) {
  std::string s = trimSpace(value);
  if (!s.empty()) {
    // Only the first of several categories counts: "Bags, Raid" is cut to "Bags", looked up as
    // "bags" and returned as "Bags & Inventory".
    if (auto comma = s.find(','); comma != std::string::npos) s = trimSpace(s.substr(0, comma));
    if (!RE2::PartialMatch(s, constantLike())) {
      std::string key = toLower(s);
      for (const auto& [alias, category] : kCategoryAliases)
        if (alias == key) return std::string(category);
      // A value without an alias is returned in its own spelling, not lower-cased.
      return s;
    }
  }
  return keywordCategory(title, notes);
}

std::vector<std::string> parseTOCDeps(std::string_view text) {
  std::vector<std::string> deps;
  std::set<std::string> seen;
  // All matching lines add names: "## Deps: LibA, LibB" and then "## RequiredDeps: LibB, , LibC"
  // give LibA, LibB, LibC.
  for (auto& line : split(text, '\n')) {
    while (line.ends_with('\r')) line.pop_back();
    std::string value;
    if (!RE2::PartialMatch(line, dependencyLine(), &value)) continue;
    for (const auto& piece : split(value, ',')) {
      std::string name = trimSpace(piece);
      // The set takes a copy of the name before the move empties it. The comparison is
      // case-sensitive, so "LibA" and "liba" are both kept.
      if (!name.empty() && seen.insert(name).second) deps.push_back(std::move(name));
    }
  }
  return deps;
}

void applyTOC(AddonMeta& meta, std::string_view bytes) {
  std::string text = tocText(bytes);
  meta.deps = parseTOCDeps(text);
  meta.title = tocField(text, "Title");
  meta.notes = tocField(text, "Notes");
  // Must run after the title is set, which the project name is compared with, and before the
  // category, which searches these notes for keywords.
  if (meta.notes.empty()) meta.notes = curseProjectName(text, meta.title);
  meta.category = addonCategory(tocField(text, "X-Category"), meta.title, meta.notes);
}

}  // namespace korval
