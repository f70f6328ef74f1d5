// Linux: the window comes from its module (window_module.h), loaded only now.
#include "window/window.h"

#include "window/window_module.h"

namespace korval {

Status runWindow(const WindowSpec& spec, WindowLink& link) {
  auto module = windowModule();
  if (!module) return fail(module.error());
  return (*module)->runWindow(spec, link);
}

}  // namespace korval
