/*
 * Runs folderAsTyped over tables of typed text and checks the one absolute path, or the exact
 * error text, that comes back. Paths in the tables are written with forward slashes and go through
 * native(), so the same rows hold on Windows and elsewhere. The home folder is passed in as an
 * argument, so no result depends on who runs the tests.
 */
#include "config/folder_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace korval;

namespace {

// A path of the cases in the platform's own form: on Windows with a drive and backslashes.
std::string native(std::string path) {
#ifdef _WIN32
  // The drive has to be added before the slashes are turned, as the test looks for a leading '/':
  // "/srv/games" becomes "C:\srv\games".
  if (path.starts_with('/')) path = "C:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

}  // namespace

// What a player may type for a folder, and the one absolute path it stands for.
TEST(FolderAsTyped, HomeIsExpandedAndTheResultIsCleanAndAbsolute) {
  const std::filesystem::path home = native("/home/ann");
  struct Case {
    std::string typed, want;
  } cases[] = {
      {"~/Games/WoW", "/home/ann/Games/WoW"},
      {"  ~/Games//WoW/ ", "/home/ann/Games/WoW"},
      {"~", "/home/ann"},
      {"~/", "/home/ann"},
      {"~//x/../Korval", "/home/ann/Korval"},
      {"/srv/games/./x/../Korval/", "/srv/games/Korval"},
      {"/", "/"},
      {"/opt/~/WoW", "/opt/~/WoW"},  // only a leading "~" stands for home
  };
  for (const auto& c : cases) {
    // Text that starts with "~" or a space is passed on untouched, so forward slashes after "~"
    // are tried on Windows too.
    std::string typed = c.typed.starts_with('/') ? native(c.typed) : c.typed;
    auto got = folderAsTyped(typed, home);
    ASSERT_TRUE(got) << typed << ": " << got.error().text();
    EXPECT_EQ(*got, native(c.want)) << typed;
  }
}

TEST(FolderAsTyped, WhatNamesNoFolderIsRefusedInAPlayersWords) {
  const std::filesystem::path home = native("/home/ann");
  const std::string example = native("/home/ann/Games/WoW");
  struct Case {
    std::string typed;
    // The home folder is part of the case because "~/WoW" is also tried with an empty one.
    std::filesystem::path home;
    std::string want;
  } cases[] = {
      {"Games/WoW", home,
       "\"Games/WoW\" is not a whole folder path — type it from the top, such as " + example +
           ", or start it with ~ for your home folder."},
      {"./WoW", home,
       "\"./WoW\" is not a whole folder path — type it from the top, such as " + example +
           ", or start it with ~ for your home folder."},
      {"~bob/WoW", home, "\"~bob/WoW\" names another user's home folder — type the whole path, such as " + example + "."},
      {"~/WoW", "", "Your home folder is not known here — type the whole path instead of \"~\"."},
      {"   ", home, "Type a folder."},
  };
  for (const auto& c : cases) {
    auto got = folderAsTyped(c.typed, c.home);
    ASSERT_FALSE(got) << c.typed << " gave " << *got;
    EXPECT_EQ(got.error().text(), c.want);
  }
}
