// The action bar: phase, progress and the Repair, Cancel and Play/Install/Update buttons.
import { request } from './api.js';
import { $, setText, show } from './util.js';
import { page } from './state.js';
import { poll } from './poll.js';
import { saveSettings } from './settings.js';
import { signIn } from './signin.js';
import { showError, clearError, errorText, onErrorChange } from './errors.js';
import { pageStatus, runFigures, partsOnDisk } from './status.js';

const REPAIR_LABEL = 'Repair';
const REPAIR_ARMED = 'Re-check every file?';
let repairArmed = false;
let repairTimer = 0;

function clamp(pct) {
  const n = Number(pct);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
}

function primaryLabel(lines) {
  const label = document.createElement('span');
  label.className = 'primary-label';
  label.append(lines[0]);
  if (lines[1]) {
    const small = document.createElement('small');
    small.textContent = lines[1];
    label.append(small);
  }
  return label;
}

// The phase line, the pill, the hero line, the button and the tab title all come from one
// pageStatus, so they always tell the same story.
export function renderActionBar(state) {
  const p = state.progress || {};
  const busy = !!p.active;
  const installed = !!state.installed;
  // The sticky error gives way to a running job.
  if (busy) clearError();
  // A run started after a game died at once is the player moving on from it.
  if (busy && state.game_exit) page.dismissedExit = state.game_exit.launch;
  const status = pageStatus(state, {
    error: page.uiError, stopped: page.stopped, folderConfirmed: page.folderConfirmed, folderWritable: page.folderWritable,
    dismissedExit: page.dismissedExit,
  });

  const phase = $('phase');
  phase.classList.toggle('failed', status.failed);
  setText(phase, status.phase);
  show($('dev-badge'), state.channel === 'dev');
  // Speed, bytes and file names belong to a run; once it ends they clear.
  const figures = runFigures(p);
  setText($('rate'), busy ? figures.rate : '');
  setText($('pct'), busy ? figures.pct : '');
  if (document.title !== status.title) document.title = status.title;

  // Progress track: shown for a run, and red where a run failed; a refused action is no run.
  // A run waiting to try again, or cancelled mid-download, keeps its bar: what is on the disk
  // stays.
  const failed = status.word === 'failed';
  const waiting = status.word === 'waiting';
  page.waitingNow = waiting;
  const runFailed = !busy && !!p.error && !waiting;
  const cancelledParts = p.phase === 'Cancelled' && partsOnDisk(p);
  $('track').classList.toggle('idle', !busy && !runFailed && !waiting && !cancelledParts);
  const fill = $('fill');
  fill.style.width = `${clamp(p.current_pct)}%`;
  fill.classList.toggle('error', runFailed);

  const hero = $('hero-status');
  setText(hero, status.hero);
  hero.className = 'hero-status' + (status.heroStyle ? ` ${status.heroStyle}` : '');
  show($('error-more-row'), !!status.errorFull);
  if ($('error-full').textContent !== status.errorFull) {
    setText($('error-full'), status.errorFull);
    show($('error-full'), false);
    setText($('error-more'), 'Details');
  }

  // While a run goes, the hero shows how far it is.
  show($('hero-progress'), busy && p.bytes_total > 0);
  if (busy && p.bytes_total > 0) {
    setText($('hero-pct'), figures.pct);
    setText($('hero-bytes'), [figures.bytes, figures.rate, figures.eta].filter(Boolean).join(' · '));
  }

  // Detail line and file counter.
  const detail = $('detail');
  detail.classList.toggle('error', failed);
  let detailText;
  if (failed) detailText = status.hero;
  else if (waiting) detailText = p.bytes_total > 0 ? `${figures.bytes} on the disk — the download goes on from there` : '';
  else if (cancelledParts) detailText = `${figures.bytes} on the disk — press ${status.button.lines[0]} to go on`;
  else if (busy && p.bytes_total > 0) detailText = figures.names ? `${figures.bytes} — ${figures.names}` : figures.bytes;
  else if (!installed) detailText = 'Click Install to download the game client.';
  else detailText = state.client_dir || (state.config && state.config.install_dir) || '';
  setText(detail, detailText);
  setText($('files'), busy ? figures.files : '');

  // The primary button.
  const button = status.button;
  page.needsUpdateNow = status.button.lines[0] === 'Update';
  const primary = $('primary');
  const key = button.lines.join('|');
  if (primary.dataset.label !== key) {
    primary.dataset.label = key;
    primary.replaceChildren(primaryLabel(button.lines));
  }
  primary.disabled = button.disabled;
  const note = $('primary-note');
  setText(note, button.note);
  show(note, !!button.note);
  primary.title = button.tip;

  // Repair and Cancel.
  $('repair').disabled = busy || !installed || page.stopped;
  if (busy && repairArmed) disarmRepair();
  show($('cancel'), busy || waiting);

  show($('ready'), status.pill);
}

async function primaryClick() {
  clearError();
  if (page.last && page.last.game_exit) page.dismissedExit = page.last.game_exit.launch;
  if (page.waitingNow) {
    await startRun('/api/retry');
    return;
  }
  if (page.needsUpdateNow) {
    try {
      await saveSettings({ quiet: true });
    } catch {
      // The update does not depend on the settings fields.
    }
    await startRun('/api/install');
    return;
  }
  if (page.installed && !page.signedInNow) {
    await signIn();
    return;
  }
  try {
    await saveSettings({ quiet: true });
  } catch (err) {
    showError(`Settings not saved: ${errorText(err)}`);
  }
  if (page.installed) {
    try {
      const reply = await request('/api/play', {});
      // Files found missing just now: the button turns into Update and the hero names them.
      if (reply.ok === false && !reply.update) showError(reply.error);
    } catch (err) {
      showError(errorText(err));
    }
  } else {
    await startRun('/api/install');
  }
  poll();
}

async function startRun(path, refusal) {
  try {
    const reply = await request(path, {});
    if (reply.ok === false) showError(reply.error || refusal);
  } catch (err) {
    showError(errorText(err));
  }
  poll();
}

function disarmRepair() {
  repairArmed = false;
  clearTimeout(repairTimer);
  const btn = $('repair');
  btn.classList.remove('armed');
  btn.textContent = REPAIR_LABEL;
}

function repairClick(e) {
  e.stopPropagation();
  if (!repairArmed) {
    repairArmed = true;
    const btn = $('repair');
    btn.classList.add('armed');
    btn.textContent = REPAIR_ARMED;
    repairTimer = setTimeout(disarmRepair, 4000);
    return;
  }
  disarmRepair();
  clearError();
  startRun('/api/repair', 'the launcher refused the repair');
}

export function wireActionBar() {
  onErrorChange(repaintActionBar);
  $('error-more').addEventListener('click', () => {
    const full = $('error-full');
    show(full, full.hidden);
    setText($('error-more'), full.hidden ? 'Details' : 'Hide details');
  });
  $('primary').addEventListener('click', primaryClick);
  $('repair').addEventListener('click', repairClick);
  document.addEventListener('click', () => {
    if (repairArmed) disarmRepair();
  });
  $('cancel').addEventListener('click', async () => {
    clearError();
    try {
      await request('/api/cancel', {});
    } catch (err) {
      showError(errorText(err));
    }
    poll();
  });
}

export function renderStopped() {
  page.stopped = true;
  // Dimmed and out of reach until the launcher answers and the page reloads.
  show($('reconnect'), true);
  document.querySelector('.shell').inert = true;
  if (page.last) renderActionBar(page.last);
  else {
    setText($('phase'), 'Launcher stopped');
    $('phase').classList.add('failed');
  }
  setText($('detail'), 'The launcher process is no longer running. Start it again — this page reconnects by itself.');
  $('detail').classList.add('error');
}

// A sticky error is drawn through the same state as everything else.
export function repaintActionBar() {
  if (page.last) renderActionBar(page.last);
}
