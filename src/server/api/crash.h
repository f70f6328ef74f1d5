// The crash area: POST /api/crash, /api/crash/save and /api/crash/send over the crash bundle,
// and `crash_send_ready` in the state document.
#pragma once

#include <memory>

#include "client/launch.h"
#include "config/config.h"
#include "crash/crashsend.h"
#include "server/module.h"

namespace korval {

// What one crash action needs, read from the configuration at the time of the request.
CrashContext crashContextOf(const Config& cfg);
// The summary line logged after the game ends abnormally.
CrashSummarySource crashSummarySourceOf(const Config& cfg);

std::unique_ptr<Module> makeCrashApi(Config& cfg);

}  // namespace korval
