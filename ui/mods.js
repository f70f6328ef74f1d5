// The Mods panel: the realm's optional content packs and its managed add-ons.
import { request } from './api.js';
import { $, el, human, plural, flash, show, hasArea } from './util.js';
import { page } from './state.js';
import { errorText } from './errors.js';
import { runStarted } from './poll.js';
import { confirmChoice } from './confirm.js';

const NOT_IN_BUILD = 'not available in this build';
let addonsDrawn = false;
let addonRevision = null;
let entries = [];     // {folders, initially, tick}
const changed = () => entries.filter((e) => e.tick.checked !== e.initially);

// ---- content packs ----
// Each tick acts at once: ticking downloads the pack (or queues it behind a running
// download), unticking deletes exactly the files the pack put there. A pack that would
// replace files of the player's own asks first; those files are then kept in the backup
// folder and come back when the pack is unticked.

const packName = (pack) => (pack.name || '').trim() || pack.id;

// Whether the player lets the pack replace these files of theirs.
function agreeToReplace(pack, paths) {
  return confirmChoice({
    title: `${packName(pack)} replaces files of yours`,
    paragraphs: [`These files in your client folder were not put there by the launcher: ${paths.join(', ')}.`,
      'The launcher keeps them in its backup folder and puts them back when you untick the pack.'],
    yes: 'Replace and keep mine',
    no: 'Leave them',
  });
}

async function togglePack(pack, tick) {
  const msg = $('pack-msg');
  const on = tick.checked;
  tick.disabled = true;
  try {
    let r = await request(on ? '/api/packs/sync' : '/api/packs/remove', { id: pack.id });
    if (on && r.ok === false && Array.isArray(r.confirm) && r.confirm.length) {
      if (!(await agreeToReplace(pack, r.confirm))) throw new Error(`${packName(pack)} was not installed — your files stay as they are.`);
      r = await request('/api/packs/sync', { id: pack.id, replace: r.confirm });
    }
    if (r.ok === false) throw new Error(r.error || 'the launcher refused');
    if (r.removed) {
      const back = r.restored && r.restored.length ? ` Your own ${r.restored.join(', ')} ${r.restored.length === 1 ? 'is' : 'are'} back.` : '';
      flash(msg, `Removed ${r.removed} — ${r.freed_human} freed.${back}`, 'good');
    }
    else if (r.queued) flash(msg, `${packName(pack)} is queued — it starts when the current download finishes.`);
    else flash(msg, '');
  } catch (err) {
    tick.checked = !on;
    flash(msg, errorText(err), 'bad');
  } finally {
    tick.disabled = false;
  }
}

function packRow(pack) {
  const tick = el('input', { type: 'checkbox', checked: !!pack.enabled, 'aria-label': packName(pack) });
  tick.addEventListener('change', () => togglePack(pack, tick));
  return el('label', { className: 'row-item' }, tick,
    el('div', {},
      el('div', { className: 'row-name' }, packName(pack)),
      pack.description ? el('div', { className: 'row-sub' }, pack.description) : null),
    el('div', { className: 'row-side' }, human(pack.size || 0)));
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
  const packs = r.packs || [];
  // The realm's index could not be read: its reason, as text, instead of a list.
  if (r.error) flash(msg, r.error, 'bad');
  else if (msg.classList.contains('bad')) flash(msg, '');
  if (!packs.length) {
    list.replaceChildren(el('p', { className: 'empty' }, 'No content packs are offered right now.'));
    return;
  }
  list.replaceChildren(...packs.map(packRow));
}

// ---- add-ons ----

function companions(members, name) {
  const others = (members || []).filter((m) => m !== name);
  if (!others.length) return '';
  if (others.length <= 4) return `Includes ${others.join(', ')}`;
  return `Includes ${others.length} companion add-ons: ${others.slice(0, 3).join(', ')}, …`;
}

// The player's ticks not applied yet, by the add-on's folders: a redraw (a run ending, a
// republished bundle) keeps them instead of putting every tick back.
const pending = new Map();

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
  const key = folders.join('\n');
  if (pending.get(key) === installed || clash.length) pending.delete(key);
  const tick = el('input', { type: 'checkbox', checked: pending.has(key) ? pending.get(key) : installed, 'aria-label': entry.name });
  tick.disabled = clash.length > 0;
  entries.push({ folders, initially: installed, tick });
  tick.addEventListener('change', () => {
    if (tick.checked === installed) pending.delete(key);
    else pending.set(key, tick.checked);
    updateApply();
  });
  const title = entry.title && entry.title !== entry.name ? `${entry.title} (${entry.name})` : entry.name;
  return el('label', { className: 'row-item' }, tick,
    el('div', {},
      el('div', { className: 'row-name' }, title),
      entry.notes ? el('div', { className: 'row-sub' }, entry.notes) : null,
      el('div', { className: 'row-sub' }, `${plural(entry.files || 0, 'file')} · ${human(entry.bytes)}`),
      companions(entry.members, entry.name) ? el('div', { className: 'row-sub' }, companions(entry.members, entry.name)) : null,
      clash.length ? el('div', { className: 'row-sub warn addon-clash' }, clashText(clash)) : null),
    el('div', { className: 'row-side' }, clash.length ? 'Name taken' : installed ? 'Installed' : 'Not installed'));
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

function updateApply() {
  const diff = changed();
  const install = diff.filter((e) => e.tick.checked).length;
  const remove = diff.length - install;
  const btn = $('addon-apply');
  btn.disabled = diff.length === 0;
  btn.textContent = diff.length ? `Apply — install ${install}, remove ${remove}` : 'Apply';
}

export async function loadAddons() {
  const list = $('addon-list');
  const msg = $('addon-msg');
  entries = [];
  addonsDrawn = true;
  let r;
  try {
    r = await request('/api/addons', {});
  } catch (err) {
    r = { ok: false, error: errorText(err) };
  }
  if (r.ok === false && r.error === NOT_IN_BUILD) {
    list.replaceChildren(el('p', { className: 'empty' }, 'Managed add-ons come with a later build of the launcher.'));
    flash(msg, '');
    updateApply();
    return;
  }
  if (r.ok === false) {
    list.replaceChildren();
    flash(msg, r.error, 'bad');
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

async function apply() {
  const diff = changed();
  const remove = diff.filter((e) => !e.tick.checked).flatMap((e) => e.folders);
  const install = diff.filter((e) => e.tick.checked).flatMap((e) => e.folders);
  const msg = $('addon-msg');
  try {
    if (remove.length) {
      const r = await request('/api/addons/remove', { addons: remove });
      if (r.ok === false) throw new Error(r.error);
    }
    if (install.length) {
      const r = await request('/api/addons/sync', { addons: install });
      if (r.ok === false) throw new Error(r.error);
      runStarted();
    }
  } catch (err) {
    flash(msg, errorText(err), 'bad');
    return;
  }
  pending.clear();
  loadAddons();
}

export function openMods() {
  // Each half of the panel shows only where the build serves its area.
  const state = page.last || {};
  const packs = hasArea(state, 'packs');
  show($('pack-card'), packs);
  if (packs) loadPacks();
  if (hasArea(state, 'content')) loadAddons();
}

export function reloadAddonsIfDrawn() {
  if (addonsDrawn) loadAddons();
}

export function checkAddonRevision(state) {
  if (addonsDrawn && addonRevision !== null && state.addon_revision !== addonRevision) loadAddons();
}

export function wireMods() {
  $('addon-apply').addEventListener('click', apply);
}
