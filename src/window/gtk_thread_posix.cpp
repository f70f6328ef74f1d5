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

// The thread that serves GTK when the app window does not: started on first need, it runs the
// default context until the process ends, when its loop is quit and it is joined (GTK running
// on while the process tears down its statics would crash the exit).
class DedicatedGtkThread {
 public:
  ~DedicatedGtkThread() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
  }

  // Whether the thread runs; starts it on the first call.
  bool ready() {
    std::call_once(started_, [this] { start(); });
    return loop_ != nullptr;
  }

 private:
  void start() {
    std::promise<GMainLoop*> up;
    std::future<GMainLoop*> running = up.get_future();
    thread_ = std::thread([&up] {
      if (!gtk_init_check(nullptr, nullptr)) return up.set_value(nullptr);
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      // Told only once the loop owns the context, so callers find it running.
      struct Start {
        std::promise<GMainLoop*>& up;
        GMainLoop* loop;
      } start{up, loop};
      g_idle_add_once([](gpointer p) {
        auto* s = static_cast<Start*>(p);
        s->up.set_value(s->loop);
      }, &start);
      g_main_loop_run(loop);
      g_main_loop_unref(loop);
    });
    loop_ = running.get();
  }

  std::once_flag started_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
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
