// The renderer card of Options → Game settings, on the developer channel only: the published
// renderer builds, the one in use, and one step back to the DLL the last switch replaced.
import { request } from './api.js';
import { $, setText, show, flash, hasArea } from './util.js';
import { confirmChoice } from './confirm.js';
import { errorText } from './errors.js';
import { noteRun } from './runnote.js';

const RENDERER_NAMES = { d3d9: 'D3D9 (default)', on12: 'D3D9-on-12 (experimental)' };

let shown = false;   // the card is offered (developer channel, renderer area served)
let loading = null;  // the GET in flight

function offered(state) {
  return state.channel === 'dev' && hasArea(state, 'renderer');
}

function draw(r) {
  const available = r.available === true;
  $('renderer-choice').disabled = !available;
  $('renderer-install').disabled = !available;
  if (available && document.activeElement !== $('renderer-choice')) $('renderer-choice').value = r.choice || 'd3d9';
  let note;
  if (!available) note = r.error || 'Renderer builds are not published yet.';
  else if (r.restored) note = 'Using the restored DLL. Sync and repair preserve this backup until you install another renderer.';
  else note = 'Switch with WoW closed. The previous DLL is kept for rollback.';
  setText($('renderer-note'), note);
  // Which build the game runs with now, whatever the choice list shows while the player picks.
  let active = '';
  if (r.restored) active = 'In use: the DLL restored from the backup';
  else if (available) active = `In use: ${RENDERER_NAMES[r.choice] || RENDERER_NAMES.d3d9}`;
  setText($('renderer-active'), active);
  show($('renderer-active'), !!active);
  show($('renderer-rollback'), r.rollback === true);
}

// Reads the catalogue and the choice again; concurrent callers share one request.
export function loadRenderers() {
  if (!shown) return Promise.resolve();
  if (!loading) {
    loading = request('/api/renderers')
      .then(draw)
      .catch((err) => draw({ available: false, error: errorText(err) }))
      .finally(() => (loading = null));
  }
  return loading;
}

export function renderRenderer(state) {
  const now = offered(state);
  show($('renderer-card'), now);
  if (now && !shown) {
    shown = true;
    loadRenderers();
  }
  shown = now;
}

async function confirmed(choice) {
  if (choice !== 'on12') return true;
  return confirmChoice({
    title: 'Try the experimental renderer?',
    paragraphs: ['D3D9-on-12 changes the graphics backend. In-game validation is still pending.'],
    warning: 'It may crash or display incorrectly. The current DLL will be backed up.',
    yes: 'Install On12',
    no: 'Cancel',
  });
}

async function switchTo(choice) {
  const msg = $('renderer-msg');
  if (!(await confirmed(choice))) return;
  try {
    const r = await request('/api/renderer', { choice });
    if (r.ok === false) throw new Error(r.error);
    const name = RENDERER_NAMES[choice] || 'the previous DLL';
    noteRun(msg, 'Switching renderer. Watch the progress below.', {
      done: choice === 'rollback' ? 'The previous DLL is back in place.' : `Switched to ${name}.`,
      cancelled: 'The renderer switch was cancelled — nothing changed.',
      failed: 'The renderer switch did not finish, and nothing changed — the bar below says why.',
    });
  } catch (err) {
    flash(msg, errorText(err), 'bad');
    loadRenderers();
  }
}

export function wireRenderer() {
  $('renderer-install').addEventListener('click', () => switchTo($('renderer-choice').value));
  $('renderer-rollback').addEventListener('click', () => switchTo('rollback'));
}
