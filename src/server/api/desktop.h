// The desktop area: POST /api/pick-folder, the desktop's folder chooser for a page that has no
// app window to ask (a plain browser).
#pragma once

#include <memory>

#include "server/module.h"

namespace korval {

std::unique_ptr<Module> makeDesktopApi();

}  // namespace korval
