// The Mods panel: the realm's optional content packs and its managed add-ons, worked the same
// way. A tick is a choice waiting for Apply; every row says what it is now and what Apply will
// do to it; one Apply counts and carries out every waiting choice, removals first.
import { request } from './api.js';
import { $, el, human, plural, flash, show, hasArea } from './util.js';
import { page } from './state.js';
import { errorText } from './errors.js';
import { runStarted } from './poll.js';
import { confirmChoice } from './confirm.js';

const NOT_IN_BUILD = 'not available in this build';
let modsDrawn = false;
let addonRevision = null;

// The rows on show, packs and add-ons alike:
// { kind, key, name, bytes, chosen, present, clash, tick, side, pack?, folders? }
// chosen: what the launcher keeps (an add-on installed, a pack ticked); present: its files
// are in the client folder.
let packRows = [];
let addonRows = [];
const allRows = () => [...packRows, ...addonRows];
const waiting = (row) => !row.clash && row.tick.checked !== row.chosen;

// The player's ticks not applied yet, by row key: a redraw (a run ending, a republished
// bundle) keeps them instead of putting every tick back.
const pending = new Map();
// Rows whose download Apply started, until the run ends: they show as downloading.
const started = new Set();
const running = () => !!(page.last && page.last.progress && page.last.progress.active);

// What a row is, and what Apply will do to it.
function rowState(row) {
  if (row.clash) return { text: 'Name taken', cls: 'warn' };
  if (row.fetching) return { text: 'Downloading…', cls: 'pending' };
  const want = row.tick.checked;
  if (want && !row.chosen) return { text: 'Will be installed', cls: 'pending' };
  if (!want && row.chosen) return { text: 'Will be removed', cls: 'pending' };
  if (want && row.present) return { text: 'Installed', cls: 'good' };
  if (want) return running() ? { text: 'Downloading…', cls: 'pending' } : { text: 'Not downloaded yet', cls: 'warn' };
  return { text: 'Not installed', cls: '' };
}

function drawState(row) {
  const state = rowState(row);
  row.side.textContent = state.text;
  row.side.className = `row-side row-state ${state.cls}`.trim();
}

// A tick with its row's key: it remembers the player's choice until Apply or a redraw that
// shows the choice carried out.
function makeRow(fields, label) {
  const row = { clash: false, ...fields };
  if (pending.get(row.key) === row.chosen || row.clash) pending.delete(row.key);
  if (row.present) started.delete(row.key);
  row.fetching = started.has(row.key) && running();
  const checked = row.fetching || (pending.has(row.key) ? pending.get(row.key) : row.chosen);
  row.tick = el('input', { type: 'checkbox', checked, 'aria-label': label });
  row.tick.disabled = row.clash || row.fetching;
  row.side = el('div', { className: 'row-side row-state' });
  row.tick.addEventListener('change', () => {
    if (row.tick.checked === row.chosen) pending.delete(row.key);
    else pending.set(row.key, row.tick.checked);
    drawState(row);
    updateApply();
  });
  drawState(row);
  return row;
}

function applyLabel() {
  const diff = allRows().filter(waiting);
  const install = diff.filter((r) => r.tick.checked);
  const bytes = install.reduce((sum, r) => sum + (Number(r.bytes) || 0), 0);
  const size = bytes > 0 ? ` · ${human(bytes)}` : '';
  return { count: diff.length, text: diff.length ? `Apply: install ${install.length}, remove ${diff.length - install.length}${size}` : 'Apply' };
}

function updateApply() {
  const btn = $('mods-apply');
  const { count, text } = applyLabel();
  btn.disabled = count === 0 || btn.dataset.applying === '1';
  btn.textContent = text;
}

// ---- content packs ----

const packName = (pack) => (pack.name || '').trim() || pack.id;

function packRow(pack) {
  const row = makeRow({
    kind: 'pack', key: `pack:${pack.id}`, name: packName(pack), bytes: pack.size || 0, pack,
    chosen: !!pack.enabled, present: pack.installed === undefined ? !!pack.enabled : !!pack.installed,
  }, packName(pack));
  packRows.push(row);
  return el('label', { className: 'row-item' }, row.tick,
    el('div', {},
      el('div', { className: 'row-name' }, packName(pack)),
      pack.description ? el('div', { className: 'row-sub' }, pack.description) : null,
      el('div', { className: 'row-sub' }, `${plural(pack.files || 0, 'file')} · ${human(pack.size || 0)}`)),
    row.side);
}

export async function loadPacks() {
  const list = $('pack-list');
  const msg = $('pack-msg');
  let r;
  try {
    r = await request('/api/packs', {});
  } catch (err) {
    r = { error: errorText(err) };
  }
  packRows = [];
  const packs = r.packs || [];
  // The realm's index could not be read: its reason, as text, instead of a list.
  flash(msg, r.error || '', r.error ? 'bad' : '');
  if (!packs.length) list.replaceChildren(el('p', { className: 'empty' }, 'No content packs are offered right now.'));
  else list.replaceChildren(...packs.map(packRow));
  updateApply();
}

// Whether the player lets the pack replace these files of theirs.
function agreeToReplace(name, paths) {
  return confirmChoice({
    title: `${name} replaces files of yours`,
    paragraphs: [`These files in your client folder were not put there by the launcher: ${paths.join(', ')}.`,
      'The launcher keeps them in its backup folder and puts them back when you untick the pack.'],
    yes: 'Replace and keep mine',
    no: 'Leave them',
  });
}

// Ticks a pack: downloads it now, or behind the running download. Returns what to tell.
async function installPack(row) {
  let r = await request('/api/packs/sync', { id: row.pack.id });
  if (r.ok === false && Array.isArray(r.confirm) && r.confirm.length) {
    if (!(await agreeToReplace(row.name, r.confirm))) return { said: `${row.name} was not installed — your files stay as they are.`, declined: true };
    r = await request('/api/packs/sync', { id: row.pack.id, replace: r.confirm });
  }
  if (r.ok === false) throw new Error(r.error || 'the launcher refused');
  const said = r.queued ? `${row.name} is queued — it starts when the current download finishes.`
    : `Installing ${row.name} — ${human(row.bytes)}.`;
  return { said, started: true };
}

async function removePack(row) {
  const r = await request('/api/packs/remove', { id: row.pack.id });
  if (r.ok === false) throw new Error(r.error || 'the launcher refused');
  const back = r.restored && r.restored.length ? ` Your own ${r.restored.join(', ')} ${r.restored.length === 1 ? 'is' : 'are'} back.` : '';
  return `Removed ${r.removed} — ${r.freed_human} freed.${back}`;
}

// ---- add-ons ----

function companions(members, name) {
  const others = (members || []).filter((m) => m !== name);
  if (!others.length) return '';
  if (others.length <= 4) return `Includes ${others.join(', ')}`;
  return `Includes ${others.length} companion add-ons: ${others.slice(0, 3).join(', ')}, …`;
}

// A folder of the player's own under the add-on's name: the launcher leaves it alone, so the
// row cannot be ticked until the player renames or moves that folder.
function clashText(clash) {
  const names = clash.map((n) => `Interface/AddOns/${n}`).join(', ');
  return `Your own folder ${names} has this add-on's name. The launcher leaves it alone — rename or move it to install this add-on.`;
}

function addonRow(entry, installedOnly = false) {
  const folders = entry.members && entry.members.length ? entry.members : [entry.name];
  const installed = installedOnly || !!entry.installed;
  const clash = installedOnly ? [] : entry.clash || [];
  const row = makeRow({
    kind: 'addon', key: `addon:${folders.join('\n')}`, name: entry.name, bytes: entry.bytes || 0, folders,
    chosen: installed, present: installed, clash: clash.length > 0,
  }, entry.name);
  addonRows.push(row);
  const title = entry.title && entry.title !== entry.name ? `${entry.title} (${entry.name})` : entry.name;
  return el('label', { className: 'row-item' }, row.tick,
    el('div', {},
      el('div', { className: 'row-name' }, title),
      entry.notes ? el('div', { className: 'row-sub' }, entry.notes) : null,
      el('div', { className: 'row-sub' }, `${plural(entry.files || 0, 'file')} · ${human(entry.bytes)}`),
      companions(entry.members, entry.name) ? el('div', { className: 'row-sub' }, companions(entry.members, entry.name)) : null,
      clash.length ? el('div', { className: 'row-sub warn addon-clash' }, clashText(clash)) : null),
    row.side);
}

function userRow(entry) {
  const title = entry.title && entry.title !== entry.name ? `${entry.title} (${entry.name})` : entry.name;
  return el('div', { className: 'row-item user-addon' },
    el('span', { className: 'row-mark', 'aria-hidden': 'true' }, '•'),
    el('div', {},
      el('div', { className: 'row-name' }, title),
      entry.notes ? el('div', { className: 'row-sub' }, entry.notes) : null,
      el('div', { className: 'row-sub' }, `${plural(entry.files || 0, 'file')} · ${human(entry.bytes)}`)),
    el('div', { className: 'row-side' }, 'Yours'));
}

export async function loadAddons() {
  const list = $('addon-list');
  const msg = $('addon-msg');
  modsDrawn = true;
  let r;
  try {
    r = await request('/api/addons', {});
  } catch (err) {
    r = { ok: false, error: errorText(err) };
  }
  addonRows = [];
  if (r.ok === false) {
    const missing = r.error === NOT_IN_BUILD;
    list.replaceChildren(...(missing ? [el('p', { className: 'empty' }, 'Managed add-ons come with a later build of the launcher.')] : []));
    flash(msg, missing ? '' : r.error, 'bad');
    updateApply();
    return;
  }
  flash(msg, '');
  addonRevision = r.revision;
  const all = r.addons || [];
  if (!all.length && !(r.orphaned || []).length) {
    list.replaceChildren(el('p', { className: 'empty' }, 'No add-ons are published.'));
    updateApply();
    return;
  }
  const groups = new Map();
  for (const a of all) {
    const cat = a.category || 'Other';
    if (!groups.has(cat)) groups.set(cat, []);
    groups.get(cat).push(a);
  }
  const names = [...groups.keys()].sort((a, b) => (a === 'Other') - (b === 'Other') || a.localeCompare(b));
  const nodes = [];
  for (const name of names) {
    nodes.push(el('h3', { className: 'group-title' }, name));
    nodes.push(...groups.get(name).map((a) => addonRow(a)));
  }
  // Folders the launcher once installed and the realm dropped may be removed here; the
  // player's own add-ons are only shown, nothing the page does touches them.
  const former = (r.orphaned || []).filter((a) => a.was_published);
  const own = (r.orphaned || []).filter((a) => !a.was_published);
  if (former.length) {
    nodes.push(el('h3', { className: 'group-title' }, 'No longer published'));
    nodes.push(el('p', { className: 'note' }, 'Installed on your machine, but the realm has stopped shipping these. They still load in game. Untick to remove.'));
    nodes.push(...former.map((a) => addonRow(a, true)));
  }
  if (own.length) {
    nodes.push(el('h3', { className: 'group-title' }, 'Your own add-ons'));
    nodes.push(el('p', { className: 'note' }, 'Found in your Interface\\AddOns folder. The launcher never changes or removes them.'));
    nodes.push(...own.map(userRow));
  }
  list.replaceChildren(...nodes);
  updateApply();
}

// ---- Apply ----

const names = (rows) => rows.map((r) => r.name).join(', ');
const bytesOf = (rows) => rows.reduce((sum, r) => sum + (Number(r.bytes) || 0), 0);

// Carries out the waiting choices: removals first (they need no download running and free
// room), then the add-on download, then the packs, which follow it when it runs. Each choice
// done leaves the waiting list; the first refusal stops the rest and is shown with what was
// done before it.
async function apply() {
  const diff = allRows().filter(waiting);
  const removeAddons = diff.filter((r) => r.kind === 'addon' && !r.tick.checked);
  const removePacks = diff.filter((r) => r.kind === 'pack' && !r.tick.checked);
  const installAddons = diff.filter((r) => r.kind === 'addon' && r.tick.checked);
  const installPacks = diff.filter((r) => r.kind === 'pack' && r.tick.checked);
  const said = [];
  let failed = false;
  let fetching = false;
  const btn = $('mods-apply');
  btn.dataset.applying = '1';
  updateApply();
  try {
    if (removeAddons.length) {
      const r = await request('/api/addons/remove', { addons: removeAddons.flatMap((a) => a.folders) });
      if (r.ok === false) throw new Error(r.error);
      removeAddons.forEach((a) => pending.delete(a.key));
      said.push(`Removed ${names(removeAddons)} — ${human(bytesOf(removeAddons))} freed.`);
    }
    for (const row of removePacks) {
      said.push(await removePack(row));
      pending.delete(row.key);
    }
    if (installAddons.length) {
      const r = await request('/api/addons/sync', { addons: installAddons.flatMap((a) => a.folders) });
      if (r.ok === false) throw new Error(r.error);
      installAddons.forEach((a) => {
        pending.delete(a.key);
        started.add(a.key);
      });
      fetching = true;
      said.push(`Installing ${names(installAddons)} — ${human(bytesOf(installAddons))}.`);
    }
    for (const row of installPacks) {
      const done = await installPack(row);
      pending.delete(row.key);
      if (done.started) started.add(row.key);
      fetching ||= !!done.started;
      if (done.declined) failed = true;
      if (done.said) said.push(done.said);
    }
  } catch (err) {
    failed = true;
    said.push(errorText(err));
  }
  delete btn.dataset.applying;
  flash($('mods-msg'), said.join(' '), failed ? 'bad' : 'good');
  if (fetching) await runStarted();
  reloadMods();
}

function reloadMods() {
  modsDrawn = true;
  const state = page.last || {};
  if (hasArea(state, 'packs')) loadPacks();
  if (hasArea(state, 'content')) loadAddons();
}

export function openMods() {
  // Each half of the panel shows only where the build serves its area.
  const state = page.last || {};
  show($('pack-card'), hasArea(state, 'packs'));
  reloadMods();
}

// A run ended: what it installed shows as installed.
export function reloadModsIfDrawn() {
  started.clear();
  if (modsDrawn) reloadMods();
}

export function checkAddonRevision(state) {
  if (modsDrawn && addonRevision !== null && state.addon_revision !== addonRevision) loadAddons();
}

export function wireMods() {
  $('mods-apply').addEventListener('click', apply);
}
