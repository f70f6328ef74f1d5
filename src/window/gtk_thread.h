// GTK may be used from one thread only: the one that runs the default main context. When the
// app window runs, that is its thread; without a window, one thread started here on first need.
// Whose it is is decided at the first call, by whether a loop runs on the default context then:
// the app window starts its loop before the page can ask for a dialog.
#pragma once

#include <functional>

namespace korval {

// Runs fn on the GTK thread and waits for it to return. false (fn not run) when GTK cannot be
// used here, for example without a display.
bool runOnGtkThread(const std::function<void()>& fn);

}  // namespace korval
