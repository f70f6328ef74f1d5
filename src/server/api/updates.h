// The updates area: the news feed in the state document (refreshed every 10 minutes) and the
// push watch, whose announcement of a new client manifest runs a client check within seconds.
// The launcher's own update check and self-update join this area next.
#pragma once

#include <functional>
#include <memory>

#include "config/config.h"
#include "server/module.h"
#include "updates/news_cache.h"

namespace korval {

// clientCheck runs one client check and says whether it completed.
std::unique_ptr<Module> makeUpdatesApi(Config& cfg, NewsCache& news, std::function<bool()> clientCheck);

}  // namespace korval
