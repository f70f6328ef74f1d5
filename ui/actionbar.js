// The action bar: phase, progress and the Repair, Cancel and Play/Install/Update buttons.
import { request } from './api.js';
import { $, setText, show, human, rateText } from './util.js';
import { page } from './state.js';
import { poll } from './poll.js';
import { saveSettings } from './settings.js';
import { signIn } from './signin.js';
import { showError, clearError, errorText, paintError } from './errors.js';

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

export function renderActionBar(state) {
  const p = state.progress || {};
  const busy = !!p.active;
  const installed = !!state.installed;
  const check = state.client_check || '';
  const playing = installed && !!state.game_running;

  // Phase and rate.
  const phase = $('phase');
  phase.classList.toggle('failed', !!p.error);
  setText(phase, p.error ? 'Failed' : p.phase || (playing ? 'Playing' : installed ? 'Ready to play' : 'Not installed'));
  show($('dev-badge'), state.channel === 'dev');
  setText($('rate'), rateText(p.speed_bps));

  // Progress track.
  const idle = !busy && !p.error && !(p.bytes_total > 0);
  $('track').classList.toggle('idle', idle);
  const fill = $('fill');
  fill.style.width = `${clamp(p.current_pct)}%`;
  fill.classList.toggle('error', !!p.error);

  // Hero status line.
  const hero = $('hero-status');
  let heroText;
  if (p.error) heroText = p.error;
  else if (busy) heroText = p.phase || 'Working…';
  else if (installed) heroText = check;
  else heroText = 'Press Install to download the game client.';
  setText(hero, heroText);
  hero.className = 'hero-status' + (p.error ? ' error' : !busy && check ? ' warning' : '');

  // While a run goes, the hero shows how far it is.
  show($('hero-progress'), busy && p.bytes_total > 0);
  if (busy && p.bytes_total > 0) {
    setText($('hero-pct'), `${Math.floor(clamp(p.current_pct))}%`);
    const rate = rateText(p.speed_bps);
    setText($('hero-bytes'), `${human(p.bytes_done)} of ${human(p.bytes_total)}${rate ? ` · ${rate}` : ''}`);
  }

  // Detail line and file counter.
  const detail = $('detail');
  detail.classList.toggle('error', !!p.error);
  let detailText;
  if (p.error) detailText = p.error;
  else if (p.bytes_total > 0) detailText = `${human(p.bytes_done)} of ${human(p.bytes_total)} — ${p.file || ''}`;
  else if (!installed) detailText = 'Click Install to download the game client.';
  else detailText = state.client_dir || (state.config && state.config.install_dir) || '';
  setText(detail, detailText);
  setText($('files'), p.files_total > 0 ? `${p.files_done}/${p.files_total}` : '');

  // The primary button.
  const outOfDate = installed && !!check;
  const needsUpdate = outOfDate && state.channel !== 'dev';
  page.needsUpdateNow = needsUpdate;
  let lines;
  if (!installed) lines = ['Install'];
  else if (needsUpdate) lines = ['Update', state.client_update_bytes > 0 ? `Download ${human(state.client_update_bytes)}` : ''];
  else if (playing) lines = ['Playing'];
  else lines = ['Play'];
  const primary = $('primary');
  const key = lines.join('|');
  if (primary.dataset.label !== key) {
    primary.dataset.label = key;
    primary.replaceChildren(primaryLabel(lines));
  }
  const needsSignIn = installed && !needsUpdate && !state.signed_in;
  primary.disabled = busy || (!installed && !(page.folderConfirmed && page.folderWritable)) || needsSignIn || playing;
  const note = $('primary-note');
  const chooseFirst = !installed && !busy && !(page.folderConfirmed && page.folderWritable);
  setText(note, chooseFirst ? 'Choose where to install first' : 'Sign in to enter the realm');
  show(note, (needsSignIn || chooseFirst) && !busy);
  let tip = '';
  if (!page.folderWritable) tip = 'The launcher cannot write to that folder — choose a folder you own.';
  else if (!installed && !page.folderConfirmed) tip = 'Choose where to install first.';
  else if (installed && !state.signed_in) tip = state.signin_note || 'Check these credentials with the realm.';
  else if (installed && state.windows === false) tip = 'The game client is Windows-only — the launcher can still prepare the files.';
  primary.title = tip;

  // Repair and Cancel.
  $('repair').disabled = busy || !installed;
  if (busy && repairArmed) disarmRepair();
  show($('cancel'), busy);

  // "Ready to launch".
  show($('ready'), installed && !busy && !playing);

  // The sticky error gives way to a running job, otherwise stays painted.
  if (busy) clearError();
  else paintError();
}

async function primaryClick() {
  clearError();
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
      if (reply.ok === false) showError(reply.error);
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
  const phase = $('phase');
  phase.classList.add('failed');
  setText(phase, 'Launcher stopped');
  setText($('detail'), 'The launcher process is no longer running. Close this tab and start it again.');
  $('detail').classList.add('error');
}
