// Starting the game: bring realmlist.wtf, Config.wtf and the auto-login files in line with the
// launcher's settings, start Wow.exe from the client folder, and report how it exits.
//
// Auto-login file (Data\<locale>\Interface\GlueXML\KorvalCredentials.lua, one per installed
// locale), read by the realm's auto-login patch:
//   -- Written by the Korval launcher. Safe to delete.
//   -- Only has an effect if the realm's auto-login patch MPQ is installed.
//   KORVAL_AUTOLOGIN = {
//   <TAB>account  = "<account>",
//   <TAB>password = "<password>",
//   }
// Lines end in LF; backslashes, double quotes and line breaks are removed from both values so
// they cannot end the Lua string. The file is restricted to the current user.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/launched_games.h"

namespace korval {

class Config;

std::vector<std::filesystem::path> autoLoginPaths(const Config& cfg);
// WTF\korval-autologin.lua of older launchers; only ever deleted.
std::filesystem::path legacyAutoLoginPath(const Config& cfg);

// Writes the auto-login files when the password is saved and the realm's auto-login patch is
// installed (true), or deletes them (false).
Result<bool> writeAutoLogin(const Config& cfg);

// Variables added to the launcher's own environment for the game: DXVK's log settings when a
// replacement renderer (d3d9.dll) sits in the client folder.
std::map<std::string, std::string> launchEnv(const Config& cfg);

// Asked after an abnormal exit: the crash bundle's one-line summary, or nothing when there is
// no readable bundle.
using CrashSummarySource = std::function<std::optional<std::string>()>;

// Writes the client files and starts the game without waiting; a background task logs its
// exit. The game counts in `games` from its start until that exit. cfg must outlive the game.
Status launch(const Config& cfg, CrashSummarySource crashSummary = {}, LaunchedGames games = {});

}  // namespace korval
