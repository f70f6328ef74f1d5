// The page redraws from the launcher's state once a second; it keeps nothing that matters.
import { request } from './api.js';
import { page } from './state.js';

const renderers = [];
let onStopped = () => {};
let onBack = () => location.reload();
let inFlight = null;
let stopped = false;

export function onState(fn) {
  renderers.push(fn);
}

export function onLauncherStopped(fn) {
  onStopped = fn;
}

export function onLauncherBack(fn) {
  onBack = fn;
}

async function fetchState() {
  let state;
  try {
    state = await request('/api/state');
  } catch (err) {
    console.warn('state poll failed:', err);
    stopped = true;
    onStopped();
    return;
  }
  for (const render of renderers) render(state);
}

// A launcher that answers again is a new process with a new token, which only a fresh copy of
// the page carries; the page itself needs no token.
async function probe() {
  try {
    const res = await fetch('/', { cache: 'no-store' });
    if (res.ok) onBack();
  } catch {
    // Still away.
  }
}

// One state request; concurrent callers share it.
export function poll() {
  if (!inFlight) {
    inFlight = (stopped ? probe() : fetchState()).finally(() => {
      inFlight = null;
    });
  }
  return inFlight;
}

// After the page started a run: the run's end is noticed even when the run is over before a
// poll saw it running. The poll in flight may predate the start, so the mark waits for it.
export async function runStarted() {
  await poll();
  page.wasBusy = true;
}

export function startPolling(intervalMs = 1000) {
  const tick = async () => {
    await poll();
    setTimeout(tick, intervalMs);
  };
  tick();
}
