// POST /api/settings: the basic settings from the page, then each module's section.
#pragma once

#include "server/server.h"

namespace korval {

void handleSettings(Server& server, const ApiRequest& req, Reply& res);

}  // namespace korval
