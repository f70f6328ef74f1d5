// Display modes through the X server's RandR extension. No X server (no DISPLAY, a headless
// machine) means no modes, which leaves the settings page with free-form choices.
#include "desktop/screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace korval {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ResourcesFree {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputFree {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcFree {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using OutputPtr = std::unique_ptr<XRROutputInfo, OutputFree>;

int refreshOf(const XRRModeInfo& mode) {
  double lines = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) lines *= 2;
  if (mode.modeFlags & RR_Interlace) lines /= 2;
  if (mode.hTotal == 0 || lines == 0) return 0;
  return int(std::lround(double(mode.dotClock) / (double(mode.hTotal) * lines)));
}

// The primary output when the server names a connected one, else the first lit output.
OutputPtr primaryOutput(Display* dpy, Window root, XRRScreenResources* res) {
  auto connected = [&](RROutput id) -> OutputPtr {
    OutputPtr info(XRRGetOutputInfo(dpy, res, id));
    if (info && info->connection == RR_Connected && info->crtc != 0) return info;
    return nullptr;
  };
  if (RROutput primary = XRRGetOutputPrimary(dpy, root); primary != 0)
    if (auto info = connected(primary)) return info;
  for (int i = 0; i < res->noutput; ++i)
    if (auto info = connected(res->outputs[i])) return info;
  return nullptr;
}

}  // namespace

ScreenInfo primaryScreen() {
  // Xlib keeps per-process extension bookkeeping that is only locked when XInitThreads ran
  // first, which nothing here can promise; page requests may ask at the same time.
  static std::mutex xlibMu;
  std::lock_guard lock(xlibMu);
  ScreenInfo out;
  std::unique_ptr<Display, DisplayCloser> dpy(XOpenDisplay(nullptr));
  if (!dpy) return out;
  Window root = DefaultRootWindow(dpy.get());
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  bool randr = XRRQueryExtension(dpy.get(), &eventBase, &errorBase) &&
               XRRQueryVersion(dpy.get(), &major, &minor) && (major > 1 || minor >= 3);
  if (!randr) {
    // Without RandR 1.3 the screen's own size is the only mode there is.
    int screen = DefaultScreen(dpy.get());
    ScreenMode size{DisplayWidth(dpy.get(), screen), DisplayHeight(dpy.get(), screen)};
    out.modes.push_back(size);
    out.current = size;
    return out;
  }
  // The "current" variant answers from the server's state without re-probing the monitors,
  // which keeps this cheap enough for the page's once-a-second poll.
  std::unique_ptr<XRRScreenResources, ResourcesFree> res(
      XRRGetScreenResourcesCurrent(dpy.get(), root));
  if (!res) return out;
  OutputPtr output = primaryOutput(dpy.get(), root, res.get());
  if (!output) return out;
  for (int i = 0; i < output->nmode; ++i)
    for (int k = 0; k < res->nmode; ++k)
      if (res->modes[k].id == output->modes[i])
        out.modes.push_back({int(res->modes[k].width), int(res->modes[k].height),
                             refreshOf(res->modes[k])});
  std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(XRRGetCrtcInfo(dpy.get(), res.get(), output->crtc));
  if (crtc && crtc->width > 0 && crtc->height > 0)
    out.current = ScreenMode{int(crtc->width), int(crtc->height)};
  return out;
}

}  // namespace korval
