// The app window: a borderless window around the launcher's page, with the page functions of
// page_bridge.h. It runs on the main thread; other threads reach it through a WindowLink.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"
#include "window/notice.h"

namespace korval {

// What other threads may ask of the window, whether or not it is open yet.
class WindowLink {
 public:
  // Closes the window and ends its loop. A request that comes before the window is up
  // closes it as soon as it opens; one that comes after it closed does nothing.
  void close();
  bool closeRequested() const;
  // Whether the window is the active one on the desktop.
  bool focused() const { return focused_.load(); }
  // Shows a desktop notification while the window is open; dropped otherwise.
  void notify(const Notice& notice);

  // For the window itself. post runs work on the window's thread; close and notify run there.
  using Post = std::function<void(std::function<void()>)>;
  void attach(Post post, std::function<void()> close, std::function<void(const Notice&)> notify);
  void detach();
  void setFocused(bool focused) { focused_ = focused; }

 private:
  mutable std::mutex mu_;
  Post post_;
  std::function<void()> close_;
  std::function<void(const Notice&)> notify_;
  bool closeRequested_ = false;
  std::atomic<bool> focused_{false};
};

struct WindowSpec {
  std::string url;    // the page; nothing else loads inside the window
  std::string title;
  int displayScale = 0;  // percent; 0 when unknown
};

// Shows the window and returns when it has closed (kvClose, the window manager's close, or
// link.close()). Fails at once when no window can be made (no display, no web view).
Status runWindow(const WindowSpec& spec, WindowLink& link);

}  // namespace korval
