/*
 * Turns typed text into one absolute folder path, or into a sentence saying why it is refused. A
 * leading ~ is replaced by home, other text must already be absolute, and both end in the same
 * purely lexical cleanup: the disk is not asked whether the folder exists.
 */
#include "config/folder_path.h"

#include <fmt/format.h>

#include "base/text.h"
#include "config/state_dirs.h"

namespace korval {

namespace {

// Lexically normal, without a separator at the end (the root keeps its own).
std::string cleaned(const fs::path& path) {
  std::string out = path.lexically_normal().string();
  while (out.size() > 1 && out.back() == fs::path::preferred_separator &&
         fs::path(out).relative_path() != fs::path())
    out.pop_back();
  return out;
}

bool isSeparator(char c) { return c == '/' || c == char(fs::path::preferred_separator); }

std::string example(const fs::path& home) {
  fs::path base = home.empty() ? fs::current_path().root_path() : home;
  return (base / "Games" / "WoW").string();
}

}  // namespace

Result<std::string> folderAsTyped(std::string_view typed, const fs::path& home) {
  std::string text = trimSpace(typed);
  if (text.empty()) return fail("Type a folder.");
  if (text[0] == '~') {
    if (text.size() > 1 && !isSeparator(text[1]))
      return fail(fmt::format("\"{}\" names another user's home folder — type the whole path, such as {}.",
                              text, example(home)));
    if (home.empty()) return fail("Your home folder is not known here — type the whole path instead of \"~\".");
    // Separators after ~ must go before the join: home / "/Games" would discard home and give
    // /Games.
    std::string rest = text.substr(1);
    while (!rest.empty() && isSeparator(rest.front())) rest.erase(0, 1);
    return cleaned(rest.empty() ? home : home / rest);
  }
  fs::path path(text);
  if (!path.is_absolute())
    return fail(fmt::format("\"{}\" is not a whole folder path — type it from the top, such as {}, or start it "
                            "with ~ for your home folder.",
                            text, example(home)));
  return cleaned(path);
}

Result<std::string> folderAsTyped(std::string_view typed) { return folderAsTyped(typed, homeDir()); }

}  // namespace korval
