// The channel choice (Options → Client folders) and the separate developer folder tick
// (Options → Advanced). Going to the developer build is asked first; going back never is.
// While a channel request runs, every folder and channel control waits.
import { request } from './api.js';
import { $, show, flash, hasArea } from './util.js';
import { errorText } from './errors.js';
import { confirmChoice } from './confirm.js';
import { noteRun } from './runnote.js';

const FOLDER_CONTROLS = ['installdir', 'live-browse', 'live-open', 'live-save', 'devdir', 'dev-browse', 'dev-open',
  'seed-copy', 'separate-dev'];

let current = 'live';
let pending = false;

function radios() {
  return [...document.querySelectorAll('input[name="channel"]')];
}

function setPending(on) {
  pending = on;
  for (const id of FOLDER_CONTROLS) $(id).disabled = on;
  for (const r of radios()) r.disabled = on;
}

function showChannel(channel) {
  for (const r of radios()) r.checked = r.value === channel;
}

async function chooseChannel(target) {
  if (target === current) return;
  const msg = $('channel-msg');
  if (target === 'dev' && !(await confirmChoice({
    title: 'Switch to the developer build?',
    paragraphs: ['The developer build is work-in-progress client files, before they go to everyone.',
      'You stay on the same realm and account, and you can switch back at any time from this panel.'],
    warning: 'It can crash the game.',
    yes: 'Switch to developer',
    no: 'Stay on live',
  }))) {
    showChannel(current);
    return;
  }
  setPending(true);
  flash(msg, target === 'dev' ? 'Switching to the developer build…' : 'Going back to the live client…');
  try {
    const r = await request('/api/channel', { channel: target });
    if (r.ok === false) throw new Error(r.error || 'the launcher refused the change');
    current = r.channel;
    const name = r.channel === 'dev' ? 'developer build' : 'live client';
    if (r.syncing) {
      noteRun(msg, 'Channel changed — downloading the files that differ. Watch the Log panel.', {
        done: `Channel changed — the ${name} is ready.`,
        cancelled: `Channel changed — the download of the ${name}'s files was cancelled; Update finishes it.`,
        failed: `Channel changed, but the ${name}'s files did not all arrive — the bar below says why.`,
      });
    } else {
      flash(msg, 'Channel changed.', 'good', 8000);
    }
  } catch (err) {
    flash(msg, errorText(err) || 'the launcher refused the change', 'bad');
    showChannel(current);
  } finally {
    setPending(false);
  }
}

async function keepSeparate() {
  const tick = $('separate-dev');
  const msg = $('separate-msg');
  const wanted = tick.checked;
  setPending(true);
  try {
    const r = await request('/api/channel/folder', { separate: wanted });
    if (r.ok === false) throw new Error(r.error);
    flash(msg, r.separate ? `The developer build will use ${r.dir}.` : 'The developer build shares the live folder again.', 'good', 6000);
  } catch (err) {
    tick.checked = !wanted;
    flash(msg, errorText(err), 'bad');
  } finally {
    setPending(false);
  }
}

export function renderChannel(state) {
  const channels = hasArea(state, 'channel');
  const dev = state.channel === 'dev';
  show($('channel-card'), channels && (!!state.channel_switchable || dev));
  show($('separate-row'), channels);
  if (pending) return;
  current = state.channel || 'live';
  // Not while the player is choosing: a radio with the focus, or the question on screen.
  const choosing = radios().some((r) => r === document.activeElement) || $('confirm-dialog').open;
  if (!choosing) showChannel(current);
  if (document.activeElement !== $('separate-dev')) $('separate-dev').checked = !!state.separate_dev_dir;
}

export function wireChannel() {
  for (const r of radios()) r.addEventListener('change', () => r.checked && chooseChannel(r.value));
  $('separate-dev').addEventListener('change', keepSeparate);
}
