/*
 * Posts close and notice requests to the window's thread between attach and detach, under one
 * mutex, so nothing new is posted once detach returns.
 */
#include "window/window.h"

namespace korval {

void WindowLink::close() {
  std::lock_guard lock(mu_);
  closeRequested_ = true;
  if (post_) post_(close_);
}

bool WindowLink::closeRequested() const {
  std::lock_guard lock(mu_);
  return closeRequested_;
}

void WindowLink::notify(const Notice& notice) {
  std::lock_guard lock(mu_);
  // The callback and notice are copied, so work already posted outlives detach clearing notify_.
  if (post_) post_([show = notify_, notice] { show(notice); });
}

void WindowLink::attach(Post post, std::function<void()> close, std::function<void(const Notice&)> notify) {
  std::lock_guard lock(mu_);
  post_ = std::move(post);
  close_ = std::move(close);
  notify_ = std::move(notify);
  // Delivers a close asked for before post_ was set.
  if (closeRequested_) post_(close_);
}

void WindowLink::detach() {
  std::lock_guard lock(mu_);
  post_ = nullptr;
  close_ = nullptr;
  notify_ = nullptr;
  focused_ = false;
}

}  // namespace korval
