// The Updates panel of the developer channel: the file-by-file preview of what differs from the
// developer build, set against live, and the install of hand-picked files in either version.
// Open groups and the selection are kept for the page's session, so a reload keeps them.
import { request } from './api.js';
import { $, el, setText, show, flash, human, plural } from './util.js';
import { errorText } from './errors.js';
import { runStarted } from './poll.js';

const STORE = 'korval.updates';

// In display order; each row belongs to the first group whose test it passes.
const GROUPS = [
  { name: 'Renderer choice', test: (f) => f.renderer_managed },
  { name: 'Different versions', test: (f) => f.differs && f.has_live && !f.live_same },
  { name: 'DEV only', test: (f) => f.differs && !f.has_live },
  { name: 'Same in both', test: (f) => f.differs && f.live_same },
  { name: 'Up to date', test: () => true },
];
const ORDER = ['Different versions', 'Renderer choice', 'DEV only', 'Same in both', 'Up to date'];

let seq = 0;
let files = [];              // rows of the last plan drawn
let selected = new Set();    // paths
let open = null;             // group names the player left open; null until first drawn
let refreshAfterRun = false;

function loadStore() {
  try {
    const saved = JSON.parse(sessionStorage.getItem(STORE) || 'null');
    if (saved) {
      selected = new Set(saved.selected || []);
      open = saved.open ? new Set(saved.open) : null;
    }
  } catch {
    // A page without storage keeps its choices until it is reloaded.
  }
}

function saveStore() {
  try {
    sessionStorage.setItem(STORE, JSON.stringify({ selected: [...selected], open: open ? [...open] : null }));
  } catch {
    // See loadStore.
  }
}

function groupOf(f) {
  return GROUPS.find((g) => g.test(f)).name;
}

function statusOf(f) {
  if (f.renderer_managed) return 'Renderer selected';
  if (f.missing) return 'Not installed';
  if (f.on_live) return 'Matches live';
  if (f.differs) return 'Update available';
  return 'Up to date';
}

function fileRow(f) {
  const tick = el('input', { type: 'checkbox', checked: selected.has(f.path), 'aria-label': f.path });
  tick.addEventListener('change', () => {
    if (tick.checked) selected.add(f.path);
    else selected.delete(f.path);
    saveStore();
    draw();
  });
  return el('label', { className: 'row-item plan-row', title: f.reason || '' }, tick,
    el('div', { className: 'row-name plan-path' }, f.path),
    el('div', { className: 'row-side plan-sizes' },
      el('span', { title: 'Live size' }, f.has_live ? human(f.live_size) : '-'),
      el('span', { title: 'Size in this build' }, human(f.size)),
      el('span', { className: 'plan-status' }, statusOf(f))));
}

function groupBox(name, rows) {
  const ticked = rows.filter((f) => selected.has(f.path)).length;
  const all = el('input', { type: 'checkbox', checked: ticked === rows.length, 'aria-label': `Select ${name}` });
  all.indeterminate = ticked > 0 && ticked < rows.length;
  all.addEventListener('click', (e) => e.stopPropagation());
  all.addEventListener('change', () => {
    for (const f of rows) {
      if (all.checked) selected.add(f.path);
      else selected.delete(f.path);
    }
    saveStore();
    draw();
  });
  const box = el('details', { className: 'plan-group', open: open.has(name) || ticked > 0, dataset: { group: name } },
    el('summary', {}, all, el('span', { className: 'plan-group-name' }, name), el('span', { className: 'tag' }, String(rows.length))),
    el('div', { className: 'list' }, rows.map(fileRow)));
  box.addEventListener('toggle', () => {
    if (box.open) open.add(name);
    else open.delete(name);
    saveStore();
  });
  return box;
}

function fromChoice() {
  const live = document.querySelector('input[name="plan-from"][value="live"]');
  return live.checked ? 'live' : 'current';
}

function drawFooter() {
  const chosen = files.filter((f) => selected.has(f.path));
  const from = fromChoice();
  const needDev = chosen.some((f) => !f.has_live);
  const total = chosen.reduce((sum, f) => sum + (from === 'live' ? f.live_size : f.size), 0);
  setText($('plan-count'), chosen.length ? `${plural(chosen.length, 'file')} selected` : 'No files selected');
  setText($('plan-toggle'), chosen.length ? 'Clear selection' : 'Select all');
  $('plan-toggle').disabled = files.length === 0;
  const install = $('plan-install');
  install.disabled = chosen.length === 0 || (from === 'live' && needDev);
  setText(install, `Install selected · ${human(total)}`);
  let hint = '';
  if (from === 'live' && needDev) hint = 'Some selected files require DEV. Choose DEV or remove those files.';
  else if (chosen.length) hint = from === 'live' ? 'Installs LIVE versions into your developer folder.' : 'Installs DEV versions into your developer folder.';
  setText($('plan-hint'), hint);
}

function draw() {
  const byGroup = new Map(ORDER.map((name) => [name, []]));
  for (const f of files) byGroup.get(groupOf(f)).push(f);
  if (open === null) {
    // At first the first group with work in it is open.
    const first = ORDER.find((name) => name !== 'Up to date' && byGroup.get(name).length);
    open = new Set(first ? [first] : []);
  }
  const boxes = ORDER.filter((name) => byGroup.get(name).length).map((name) => groupBox(name, byGroup.get(name)));
  $('plan-groups').replaceChildren(...boxes);
  drawFooter();
}

export async function loadPlan() {
  const mine = ++seq;
  let r;
  try {
    r = await request('/api/plan', {});
    if (r.ok === false) throw new Error(r.error || 'Could not read the update list.');
  } catch (err) {
    if (mine !== seq) return;
    setText($('plan-state'), errorText(err) || 'Could not read the update list.');
    return;
  }
  if (mine !== seq) return;
  setText($('plan-state'), r.outdated > 0 ? `${plural(r.outdated, 'file')} need an update` : `Everything matches ${r.version || 'the realm'}.`);
  files = r.files || [];
  // A selection of files the plan no longer lists would install nothing.
  const listed = new Set(files.map((f) => f.path));
  selected = new Set([...selected].filter((p) => listed.has(p)));
  saveStore();
  draw();
}

async function install() {
  const paths = files.filter((f) => selected.has(f.path)).map((f) => f.path);
  const msg = $('plan-msg');
  try {
    const r = await request('/api/update/selected', { paths, from: fromChoice() });
    if (r.ok === false) throw new Error(r.error);
    const what = `${plural(r.count, 'file')} from ${r.from}`;
    flash(msg, r.queued ? `${what} queued.` : `Installing ${what}…`, 'good');
    selected.clear();
    saveStore();
    refreshAfterRun = true;
    draw();
    runStarted();
  } catch (err) {
    flash(msg, errorText(err), 'bad');
  }
}

// After a run ends: the plan the player asked for is drawn again.
export function reloadPlanIfPending() {
  if (!refreshAfterRun) return;
  refreshAfterRun = false;
  loadPlan();
}

export function wireUpdates() {
  loadStore();
  $('plan-recheck').addEventListener('click', loadPlan);
  $('plan-install').addEventListener('click', install);
  $('plan-toggle').addEventListener('click', () => {
    if (selected.size) selected.clear();
    else for (const f of files) selected.add(f.path);
    saveStore();
    draw();
  });
  for (const radio of document.querySelectorAll('input[name="plan-from"]')) radio.addEventListener('change', drawFooter);
  show($('plan-msg'), false);
}
