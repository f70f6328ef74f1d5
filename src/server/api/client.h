// The client area: POST /api/play, /api/browse, /api/inspect and /api/check, the client's keys of the
// state document (managed settings, Config.wtf values, auto-login, the client check, whether
// a game the launcher started still runs), the first client check and the client watch.
#pragma once

#include <memory>

#include "client/client_facts.h"
#include "client/clientcheck.h"
#include "client/launch.h"
#include "client/launched_games.h"
#include "config/config.h"
#include "server/module.h"

namespace korval {

inline constexpr auto kClientWatchInterval = std::chrono::seconds(300);
// The client check also runs this often while no download runs, so a file deleted or cut
// short behind the launcher's back turns the button into Update without a restart.
inline constexpr auto kIdleRecheckInterval = std::chrono::minutes(10);

// Play refuses with "The game is already running." while a game counted in `games` runs;
// crashSummary is asked after the game ends abnormally (none: nothing is added to the log).
std::unique_ptr<Module> makeClientApi(Config& cfg, ClientCheck& check, ClientFacts& facts,
                                      LaunchedGames games = {}, CrashSummarySource crashSummary = {});

}  // namespace korval
