// The page redraws from the launcher's state once a second; it keeps nothing that matters.
import { request } from './api.js';

const renderers = [];
let onStopped = () => {};
let inFlight = null;

export function onState(fn) {
  renderers.push(fn);
}

export function onLauncherStopped(fn) {
  onStopped = fn;
}

// One state request; concurrent callers share it.
export function poll() {
  if (!inFlight) {
    inFlight = request('/api/state')
      .then((state) => {
        for (const render of renderers) render(state);
      })
      .catch((err) => {
        console.warn('state poll failed:', err);
        onStopped();
      })
      .finally(() => {
        inFlight = null;
      });
  }
  return inFlight;
}

export function startPolling(intervalMs = 1000) {
  const tick = async () => {
    await poll();
    setTimeout(tick, intervalMs);
  };
  tick();
}
