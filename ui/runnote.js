// A message about a run the page started (a channel switch, a renderer switch, a copy): it
// stands while the run goes and gives way to the run's outcome when the run ends. A failure's
// reason is the action bar's to tell; the message only points there.
import { flash } from './util.js';
import { page } from './state.js';
import { runStarted } from './poll.js';

const OUTCOME_MS = 8000;
const watched = new Map(); // message node -> { done, cancelled, failed }

export function noteRun(node, text, outcomes) {
  flash(node, text);
  watched.set(node, outcomes);
  // The run may be over before a poll sees it running; its end is still noticed.
  runStarted();
}

// Replaces every run message with its run's outcome; a run-end hook.
export function settleRunNotes() {
  const p = (page.last && page.last.progress) || {};
  for (const [node, o] of watched) {
    if (p.error) flash(node, o.failed || 'It did not finish — the bar below says why.', 'bad');
    else if (p.phase === 'Cancelled') flash(node, o.cancelled || 'Cancelled.', '', OUTCOME_MS);
    else flash(node, o.done, 'good', OUTCOME_MS);
  }
  watched.clear();
}
