#include "window/gtk_thread.h"

#include <gtk/gtk.h>

#include <future>
#include <mutex>
#include <thread>

namespace korval {

namespace {

// True when some thread runs a loop on the default context (the app window's, or ours).
bool defaultContextRuns() {
  GMainContext* main = g_main_context_default();
  if (!g_main_context_acquire(main)) return true;
  g_main_context_release(main);
  return false;
}

// The thread that serves GTK when the app window does not: started once, runs the default
// context for as long as the process lives (detached; nothing to tear down at exit).
class DedicatedGtkThread {
 public:
  // Whether the thread runs; starts it on the first call.
  bool ready() {
    std::call_once(started_, [this] { ready_ = start(); });
    return ready_;
  }

 private:
  static bool start() {
    std::promise<bool> up;
    std::future<bool> upFuture = up.get_future();
    std::thread([&up] {
      if (!gtk_init_check(nullptr, nullptr)) return up.set_value(false);
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      // Told only once the loop owns the context, so callers find it running.
      g_idle_add_once([](gpointer p) { static_cast<std::promise<bool>*>(p)->set_value(true); }, &up);
      g_main_loop_run(loop);
    }).detach();
    return upFuture.get();
  }

  std::once_flag started_;
  bool ready_ = false;
};

DedicatedGtkThread& dedicatedThread() {
  static DedicatedGtkThread thread;  // one per process: GTK itself is process-wide
  return thread;
}

void invokeAndWait(const std::function<void()>& fn) {
  struct Call {
    const std::function<void()>& fn;
    std::promise<void> done;
  } call{fn, {}};
  std::future<void> done = call.done.get_future();
  g_main_context_invoke(g_main_context_default(), [](gpointer p) -> gboolean {
    auto* c = static_cast<Call*>(p);
    c->fn();
    c->done.set_value();
    return G_SOURCE_REMOVE;
  }, &call);
  done.wait();
}

}  // namespace

bool runOnGtkThread(const std::function<void()>& fn) {
  if (g_main_context_is_owner(g_main_context_default())) {  // already on it
    fn();
    return true;
  }
  if (!defaultContextRuns() && !dedicatedThread().ready()) return false;
  invokeAndWait(fn);
  return true;
}

}  // namespace korval
