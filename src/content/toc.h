// The add-on TOC reader. Every add-on carries <folder>/<folder>.toc, whose header lines
// ("## Key: value") describe it:
//
//   ## Title: |cff00ff00Green|r Tools      shown as "Green Tools" (UI escape codes removed)
//   ## Notes: Colours your tools            one-line description
//   ## X-Category: Bags                     grouping in the add-on panel (aliased, see below)
//   ## X-Curse-Project-Name: Green Tools    the description when there is no Notes line
//   ## Dependencies: LibA, LibB             also Deps, RequiredDeps, RequiredDependencies
//
// Keys ignore letter case; the first line for a key counts. The values are kept as text: the
// page escapes whatever a hostile TOC puts in them. All functions are pure and never fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korval {

// What the add-on list shows about one add-on.
struct AddonMeta {
  std::string title;
  std::string notes;
  std::string category;
  std::vector<std::string> deps;  // first-seen order, no duplicates

  bool operator==(const AddonMeta&) const = default;
};

// Fills deps, title, notes and category of meta from a TOC file's bytes (decoded by tocText).
void applyTOC(AddonMeta& meta, std::string_view bytes);

// The value of the first header line for key, trimmed and without UI escapes; "" when none.
std::string tocField(std::string_view text, std::string_view key);

// Removes colour codes (|cAARRGGBB, |r), texture and atlas tags (|T...|t, |A...|a) and line
// breaks (|n), then trims.
std::string stripUIEscapes(std::string_view text);

// X-Curse-Project-Name, unless it merely repeats the title (either contains the other).
std::string curseProjectName(std::string_view text, std::string_view title);

// The panel's group: the X-Category value through the alias table (a localisation constant
// such as ADDON_CATEGORY_BAGS is ignored), else the first keyword found in title and notes,
// else "Other".
std::string addonCategory(std::string_view value, std::string_view title, std::string_view notes);

// Every name from the dependency header lines, in first-seen order without duplicates.
std::vector<std::string> parseTOCDeps(std::string_view text);

}  // namespace korval
