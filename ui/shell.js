// The frame of the page: window chrome, the rail of panels, the backdrop, links, and the
// launcher's own update button.
import { request } from './api.js';
import { $, setText, show, windowFn, openExternal, hasArea } from './util.js';
import { showError, clearError } from './errors.js';

let currentPanel = 'play';
const openers = {};
let updating = false;
let updateShown = false;

export function onPanelOpen(name, fn) {
  openers[name] = fn;
}

export function showPanel(name) {
  currentPanel = name;
  for (const b of document.querySelectorAll('.rail-btn')) b.classList.toggle('current', b.dataset.panel === name);
  for (const p of document.querySelectorAll('.panel')) p.classList.toggle('current', p.id === `panel-${name}`);
  $('stage').dataset.panel = name;
  $('stage-scroll').scrollTop = 0;
  if (openers[name]) openers[name]();
}

function wireChrome() {
  const bar = $('titlebar');
  bar.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.target.closest('button')) return;
    const drag = windowFn('kvDrag');
    if (drag) drag();
  });
  bar.addEventListener('dblclick', (e) => {
    if (e.target.closest('button')) return;
    const max = windowFn('kvMaximize');
    if (max) max();
  });
  $('win-min').addEventListener('click', () => windowFn('kvMinimize') && windowFn('kvMinimize')());
  $('win-max').addEventListener('click', () => windowFn('kvMaximize') && windowFn('kvMaximize')());
  $('win-close').addEventListener('click', () => windowFn('kvClose') && windowFn('kvClose')());
}

// Inside the app window a web link goes to the user's browser, never to a popup.
function wireLinks() {
  document.addEventListener('click', (e) => {
    const a = e.target.closest && e.target.closest('a[href]');
    if (!a || !/^https?:/i.test(a.href) || !windowFn('kvOpenExternal')) return;
    e.preventDefault();
    openExternal(a.href);
  });
}

// The backdrop arrives after the page is up; the gradient stays without it.
function loadBackdrop() {
  const img = new Image();
  img.onload = () => $('stage').classList.add('has-backdrop');
  img.src = '/static/heroi.jpg';
}

async function selfUpdate() {
  const btn = $('update-btn');
  const label = btn.textContent;
  clearError();
  updating = true;
  btn.disabled = true;
  btn.textContent = 'Updating…';
  const restarting = () => {
    btn.textContent = 'Restarting…';
    setText($('phase'), 'Updated');
    setText($('detail'), 'The launcher is restarting into the new version.');
  };
  try {
    const r = await request('/api/selfupdate', {});
    if (r.ok === false) {
      showError(r.error);
      btn.textContent = label;
      btn.disabled = false;
      updating = false;
      return;
    }
    restarting();
  } catch (err) {
    // The launcher stopping mid-reply is what a successful restart looks like.
    if (err instanceof TypeError) restarting();
    else {
      showError(err.message);
      btn.textContent = label;
      btn.disabled = false;
      updating = false;
    }
  }
}

// Controls the page offers only where they lead somewhere: panels of areas this build serves,
// window buttons only inside the app window.
function renderAvailable(state) {
  const updates = state.channel === 'dev' && hasArea(state, 'channel');
  show($('rail-updates'), updates);
  if (!updates && currentPanel === 'updates') showPanel('play');
  const mods = hasArea(state, 'content') || hasArea(state, 'packs');
  show(document.querySelector('.rail-btn[data-panel=mods]'), mods);
  if (!mods && currentPanel === 'mods') showPanel('play');
  show($('win-min'), !!windowFn('kvMinimize'));
  show($('win-max'), !!windowFn('kvMaximize'));
  // A browser does not let a page close a tab it did not open; the tab's own × does that.
  show($('win-close'), !!windowFn('kvClose'));
}

export function renderShell(state) {
  renderAvailable(state);

  const u = state.update;
  const visible = !!(u && u.version && u.download) && !updating && hasArea(state, 'updates');
  const btn = $('update-btn');
  if (visible) setText(btn, /^\d/.test(u.version) ? `Update to ${u.version}` : 'Update available');
  if (visible && !updateShown) {
    btn.classList.remove('flash');
    void btn.offsetWidth;
    btn.classList.add('flash');
  }
  if (!updating) show(btn, visible);
  updateShown = visible;
}

export function wireShell() {
  wireChrome();
  wireLinks();
  for (const b of document.querySelectorAll('.rail-btn')) b.addEventListener('click', () => showPanel(b.dataset.panel));
  $('update-btn').addEventListener('click', selfUpdate);
  loadBackdrop();
}
