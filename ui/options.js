// The Options panel: game settings (Config.wtf values the launcher manages), the client
// folders, and the advanced settings with maintenance.
import { request } from './api.js';
import { $, el, setText, show, human, plural, thousands, flash, hasArea } from './util.js';
import { page } from './state.js';
import { extras, isDirty, markDirty } from './settings.js';
import { setLiveFolder } from './setup.js';
import { errorText } from './errors.js';
import { canPickFolder, pickFolder } from './folder_choice.js';
import { noteRun } from './runnote.js';

// ---- game settings ----

const controls = new Map(); // key -> {spec, node, kind}
const touched = new Set();
let managed = new Set();

function makeControl(spec) {
  const id = `cvar-${spec.key}`;
  const hasOptions = Array.isArray(spec.options) && spec.options.length > 0;
  let node, kind;
  if (spec.kind === 'bool') {
    kind = 'tick';
    node = el('input', { type: 'checkbox', id });
  } else if (spec.kind === 'enum' || hasOptions) {
    kind = 'choice';
    node = el('select', { id }, ...(spec.options || []).map((o) => el('option', { value: o }, o)));
  } else if (spec.kind === 'int' || spec.kind === 'float') {
    kind = 'number';
    node = el('input', { type: 'number', id, step: spec.kind === 'int' ? '1' : 'any' });
    if (spec.min !== undefined || spec.max !== undefined) {
      node.min = String(spec.min ?? 0);
      if (spec.max !== undefined) node.max = String(spec.max);
    }
  } else {
    kind = 'text';
    node = el('input', { type: 'text', id, spellcheck: false, placeholder: spec.kind === 'resolution' ? '1600x900' : '' });
  }
  const mark = () => touched.add(spec.key);
  node.addEventListener(kind === 'tick' || kind === 'choice' ? 'change' : 'input', mark);
  controls.set(spec.key, { spec, node, kind });

  const help = spec.help ? el('span', { className: 'cvar-help' }, spec.help) : null;
  if (kind === 'tick') {
    return el('div', { className: 'cvar' }, el('label', { className: 'tick' }, node, el('span', {}, spec.label)), help);
  }
  return el('label', { className: 'cvar' }, el('span', { className: 'cvar-label' }, spec.label), node, help);
}

function buildGameSettings(specs) {
  const groups = new Map();
  for (const spec of specs) {
    if (!groups.has(spec.group)) groups.set(spec.group, []);
    groups.get(spec.group).push(spec);
  }
  const sections = [];
  for (const [name, list] of groups) {
    sections.push(el('details', { className: 'cvar-group', open: name === 'Display' },
      el('summary', {}, name || 'Other'),
      el('div', { className: 'cvar-grid' }, ...list.map(makeControl))));
  }
  $('cvar-groups').replaceChildren(...sections);
  extras.clientSettings = clientSettingsPayload;
  extras.afterSave = (body) => {
    for (const key of Object.keys(body.client_settings || {})) managed.add(key);
    touched.clear();
  };
}

function showValue(ctl, value) {
  const { node, kind } = ctl;
  if (kind === 'tick') {
    node.indeterminate = value === undefined;
    node.checked = value === '1';
    return;
  }
  if (kind === 'choice') {
    const stale = node.querySelector('option[data-current]');
    const known = [...node.options].some((o) => !o.dataset.current && o.value === value);
    if (stale && stale.value !== value) stale.remove();
    if (value !== undefined && value !== '' && !known && !node.querySelector('option[data-current]')) {
      node.prepend(el('option', { value, dataset: { current: '1' } }, `${value} (current)`));
    }
    node.value = value ?? '';
    return;
  }
  node.value = value ?? '';
}

function renderGameSettings(state) {
  const specs = state.cvar_specs || [];
  if (!controls.size && specs.length) buildGameSettings(specs);
  const mine = (state.config && state.config.client_settings) || {};
  managed = new Set([...managed, ...Object.keys(mine)]);
  const current = state.client_current || {};
  for (const [key, ctl] of controls) {
    if (touched.has(key) || document.activeElement === ctl.node) continue;
    showValue(ctl, key in mine ? mine[key] : current[key]);
  }
}

// Only keys the player touched and keys already managed are sent; never an undecided tick or
// an empty value.
function clientSettingsPayload() {
  if (!controls.size) return null;
  const out = {};
  for (const [key, { node, kind }] of controls) {
    if (!touched.has(key) && !managed.has(key)) continue;
    if (kind === 'tick') {
      if (node.indeterminate) continue;
      out[key] = node.checked ? '1' : '0';
    } else if (String(node.value).trim() !== '') {
      out[key] = String(node.value).trim();
    }
  }
  return out;
}

// ---- client folders ----

async function pickInto(id, title) {
  let path = '';
  try {
    path = await pickFolder(title);
  } catch (err) {
    flash($('live-msg'), errorText(err), 'bad');
    return '';
  }
  if (path) {
    $(id).value = path;
    markDirty(id);
  }
  return path;
}

async function setDevFolder(path) {
  const msg = $('live-msg');
  flash(msg, 'Checking developer folder...');
  try {
    const r = await request('/api/channel/folder', { separate: true, path });
    if (r.ok === false) throw new Error(r.error);
    page.dirtyFields.delete('devdir');
    flash(msg, 'Developer folder saved.', 'good', 2500);
  } catch (err) {
    flash(msg, errorText(err), 'bad');
  }
}

async function openFolder(channel) {
  try {
    await request('/api/browse', { channel });
  } catch (err) {
    flash($('live-msg'), errorText(err), 'bad');
  }
}

function renderFolders(state) {
  const dev = state.channel === 'dev';
  show($('live-active'), !dev);
  show($('dev-active'), dev);
  show($('live-save'), page.dirtyFields.has('installdir'));
  // The developer folder is the channel area's; without it the card would lead nowhere.
  show($('dev-card'), hasArea(state, 'channel') && (!!state.channel_switchable || dev || !!state.separate_dev_dir));
  const picker = canPickFolder(state);
  show($('live-browse'), picker);
  show($('dev-browse'), picker);
  const liveDir = (state.config && state.config.install_dir) || '';
  if (!isDirty('devdir')) $('devdir').value = state.separate_dev_dir ? state.dev_dir : liveDir;
  setText($('dev-note'), state.separate_dev_dir ? '' : 'Shares the LIVE folder. Browse to keep a separate client.');
  renderSeed(state);
}

// ---- copying the other install across ----

function renderSeed(state) {
  const busy = !!(state.progress && state.progress.active);
  const offered = hasArea(state, 'channel') && !!state.can_seed && !busy;
  show($('seed-card'), offered);
  if (!offered) return;
  setText($('seed-note'), `This folder is empty. Copy the client from ${state.seed_from} instead of downloading it ` +
    'again — your settings and add-on configuration come with it, and the sync then fetches only what differs.');
}

async function copyClientAcross() {
  const msg = $('seed-msg');
  const button = $('seed-copy');
  button.disabled = true;
  flash(msg, 'Copying…');
  try {
    const r = await request('/api/channel/seed', {});
    if (r.ok === false) throw new Error(r.error || 'the launcher refused the copy');
    noteRun(msg, `Copying ${r.from} to ${r.to} — watch the bar below.`, {
      done: `Copied the client from ${r.from}.`,
      cancelled: 'The copy was cancelled; what arrived stays, and Install fetches the rest.',
      failed: 'The copy did not finish — the bar below says why.',
    });
  } catch (err) {
    flash(msg, errorText(err), 'bad');
  } finally {
    button.disabled = false;
  }
}

// ---- maintenance ----

function sweepSentence(r) {
  const parts = [];
  if (r.files > 0) parts.push(`Freed ${human(r.bytes)} across ${thousands(r.files)} ${r.files === 1 ? 'file' : 'files'}.`);
  if (r.locked > 0) parts.push(`${thousands(r.locked)} ${r.locked === 1 ? 'file is' : 'files are'} in use — close the game and try again.`);
  if (r.denied > 0) parts.push(`The launcher does not have permission to clear this folder (${plural(r.denied, 'file')} refused). The client should live in a folder you own.`);
  if (r.failed > 0) parts.push(`${plural(r.failed, 'file')} could not be removed. See the Log.`);
  return parts.length ? parts.join(' ') : 'Nothing to clear — the cache is already empty.';
}

async function clearCache() {
  const btn = $('cache-clear');
  const msg = $('cache-msg');
  btn.disabled = true;
  try {
    const r = await request('/api/cache/clear', {});
    if (r.ok === false && r.error) throw new Error(r.error);
    flash(msg, sweepSentence(r), r.locked || r.denied || r.failed ? 'bad' : 'good');
    // Offered only after a refusal the server recorded, and only where elevation exists.
    show($('cache-elevate'), r.elevatable === true);
    btn.textContent = r.locked || r.denied || r.failed ? 'Refused' : r.files > 0 ? `Freed ${human(r.bytes)}` : 'Nothing to clear';
    setTimeout(() => (btn.textContent = 'Clear'), 2600);
  } catch (err) {
    flash(msg, errorText(err), 'bad');
  } finally {
    btn.disabled = false;
  }
}

async function retryElevated() {
  const btn = $('cache-elevate');
  const msg = $('cache-msg');
  btn.disabled = true;
  btn.textContent = 'Waiting for Windows…';
  try {
    const r = await request('/api/elevate', { op: 'clearcache' });
    if (r.ok && r.sweep) flash(msg, sweepSentence(r.sweep), 'good');
    else flash(msg, r.message, r.ok ? 'good' : 'bad');
  } catch (err) {
    flash(msg, errorText(err), 'bad');
  } finally {
    btn.disabled = false;
    btn.textContent = 'Retry as administrator';
    show(btn, false);
  }
}

// ---- panel ----

export function showOptionsTab(name) {
  for (const b of document.querySelectorAll('[data-options-tab]')) b.classList.toggle('current', b.dataset.optionsTab === name);
  for (const tab of ['game', 'folders', 'advanced']) $(`options-${tab}`).classList.toggle('current', tab === name);
  show($('options-foot'), name !== 'folders');
}

export function renderOptions(state) {
  renderGameSettings(state);
  renderFolders(state);
  show($('maint-card'), hasArea(state, 'privileged'));
}

export function wireOptions(save) {
  for (const b of document.querySelectorAll('[data-options-tab]')) b.addEventListener('click', () => showOptionsTab(b.dataset.optionsTab));
  $('save-settings').addEventListener('click', save);
  $('installdir').addEventListener('input', () => show($('live-save'), true));
  $('live-save').addEventListener('click', async () => {
    const report = (msg) => flash($('live-msg'), msg, 'bad');
    if (await setLiveFolder($('installdir').value, report)) {
      page.dirtyFields.delete('installdir');
      show($('live-save'), false);
      flash($('live-msg'), 'Install folder saved.', 'good', 2500);
    }
  });
  $('live-browse').addEventListener('click', async () => {
    if (await pickInto('installdir', 'Choose the live install folder')) show($('live-save'), true);
  });
  $('live-open').addEventListener('click', () => openFolder('live'));
  $('devdir').addEventListener('input', () => markDirty('devdir'));
  $('devdir').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') setDevFolder($('devdir').value.trim());
  });
  $('dev-browse').addEventListener('click', async () => {
    const path = await pickInto('devdir', 'Choose the developer client folder');
    if (path) setDevFolder(path);
  });
  $('dev-open').addEventListener('click', () => openFolder('dev'));
  $('seed-copy').addEventListener('click', copyClientAcross);
  $('cache-clear').addEventListener('click', clearCache);
  $('cache-elevate').addEventListener('click', retryElevated);
}
