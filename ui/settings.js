// The settings fields and their save. A field the player is editing (focused, or edited and
// not yet saved) is never overwritten by a poll.
import { request } from './api.js';
import { $, show, setText } from './util.js';
import { page } from './state.js';

export const FIELDS = ['account', 'password', 'installdir', 'realmlist', 'manifest', 'parallel', 'speedlimit'];
const FOLDER_FIELDS = ['installdir', 'devdir'];
// What the launcher shows in place of a kept password: saved in its settings, or kept for
// this run only because no keyring could protect it.
const SAVED = '<saved>';
const RUN_ONLY = '<this run>';
const MARKS = [SAVED, RUN_ONLY];

// The game-settings controls add their values here once they exist.
export const extras = { clientSettings: null };

let rememberDirty = false;

export function isDirty(id) {
  const node = $(id);
  return document.activeElement === node || page.dirtyFields.has(id);
}

export function markDirty(id) {
  page.dirtyFields.add(id);
}

export function clearDirty(keepFolders = false) {
  for (const id of [...page.dirtyFields]) {
    if (keepFolders && FOLDER_FIELDS.includes(id)) continue;
    page.dirtyFields.delete(id);
  }
  rememberDirty = false;
}

function setField(id, value) {
  if (isDirty(id)) return;
  const node = $(id);
  const text = value == null ? '' : String(value);
  if (node.value !== text) node.value = text;
}

export function fillFields(state) {
  const cfg = state.config || {};
  setField('account', cfg.account);
  setField('installdir', cfg.install_dir);
  setField('realmlist', cfg.realmlist);
  setField('manifest', cfg.manifest_url);
  setField('parallel', cfg.parallel || 4);
  setField('speedlimit', cfg.speed_limit ?? 0);
  // A field showing the stored value has nothing wrong with it.
  for (const id of Object.keys(CHECKS)) if (!isDirty(id)) fieldError(id, '');
  setField('password', MARKS.includes(cfg.password) ? cfg.password : '');
  const remember = $('remember');
  if (!rememberDirty && document.activeElement !== remember) remember.checked = !!cfg.save_password;
  const runOnly = cfg.password === RUN_ONLY && !page.dirtyFields.has('password');

  // Remembering works on every realm: the launcher signs in by itself when it starts. Only
  // where the realm's auto-login patch is installed does the game get it too, as text.
  const autoLogin = state.password_storage === true;
  setText($('remember-what'), autoLogin
    ? 'Kept sealed on this computer: the launcher signs you in when it starts, and the game logs in by itself.'
    : 'Kept sealed on this computer: the launcher signs you in when it starts. The game still asks for it.');
  show($('plain-warning'), autoLogin && remember.checked);
  show($('remember-note'), remember.checked && runOnly);
}

// The checks made where a field is typed, in the player's words; '' when the value is fine.
// The launcher checks the same and names the field when it refuses.
const CHECKS = {
  parallel: (node) => {
    const n = Number(node.value);
    return !node.validity.badInput && /^\s*\d+\s*$/.test(node.value) && n >= 1 && n <= 16
      ? '' : 'Parallel downloads must be a whole number from 1 to 16.';
  },
  speedlimit: (node) => {
    const text = node.value.trim();
    const n = Number(text);
    if (!node.validity.badInput && (text === '' || (Number.isFinite(n) && (n === 0 || (n >= 0.1 && n <= 100000)))))
      return '';
    return 'The speed limit must be 0 (no limit) or from 0.1 to 100000 MB/s.';
  },
};
// The launcher names a refused value by its settings key.
const FIELD_OF_KEY = { parallel: 'parallel', speed_limit: 'speedlimit', install_dir: 'installdir' };

// Shows (or clears) the error beside a field.
export function fieldError(id, message) {
  const node = $(id);
  const note = $(`${id}-error`);
  node.classList.toggle('invalid', !!message);
  node.setAttribute('aria-invalid', message ? 'true' : 'false');
  if (!note) return;
  note.textContent = message || '';
  show(note, !!message);
}

// Checks a field as typed; true when its value may be sent.
function checkField(id) {
  const message = CHECKS[id] ? CHECKS[id]($(id)) : '';
  fieldError(id, message);
  return !message;
}

// A refusal the page has already shown beside its field; callers need not say it again.
export class FieldRefused extends Error {
  constructor(field, message) {
    super(message);
    this.field = field;
  }
}

export function settingsBody() {
  const body = {
    account: $('account').value,
    realmlist: $('realmlist').value,
    manifest_url: $('manifest').value,
    save_password: $('remember').checked,
  };
  // A value the field's check refuses is not sent: it waits, with its error beside it.
  if (checkField('parallel')) body.parallel = parseInt($('parallel').value, 10);
  if (checkField('speedlimit')) body.speed_limit = Number($('speedlimit').value.trim() || 0);
  // Only a password the player touched is sent: an untouched field stands for whatever the
  // launcher keeps, which may be a saved password this run cannot even read.
  const password = $('password').value;
  if (page.dirtyFields.has('password') && !MARKS.includes(password)) body.password = password;
  const clientSettings = extras.clientSettings && extras.clientSettings();
  if (clientSettings) body.client_settings = clientSettings;
  return body;
}

// The fields as the launcher stored them (a count without its leading zero, a limit as a
// number), where the field still holds what was sent.
function showSaved(saved, body) {
  if (!saved) return;
  const fields = [['account', 'account'], ['realmlist', 'realmlist'], ['manifest', 'manifest_url'],
                  ['parallel', 'parallel'], ['speedlimit', 'speed_limit']];
  for (const [id, key] of fields) {
    if (!(key in body) || saved[key] === undefined) continue;
    const node = $(id);
    const sent = String(body[key]);
    if (node.value === sent || Number(node.value) === body[key]) node.value = String(saved[key]);
  }
}

// Saves; quiet saves (before Play and sign-in) leave out values their fields refuse, others
// stop at the first. Throws on refusal: a FieldRefused when a field holds a value that cannot
// be taken (its error then shows beside it).
export async function saveSettings({ quiet = false } = {}) {
  const invalid = Object.keys(CHECKS).filter((id) => !checkField(id));
  if (!quiet && invalid.length) {
    $(invalid[0]).focus();
    throw new FieldRefused(invalid[0], $(`${invalid[0]}-error`).textContent);
  }
  const body = settingsBody();
  const sessionOnlyPassword = body.password && !body.save_password;
  const reply = await request('/api/settings', body);
  if (reply && reply.ok === false) {
    const id = FIELD_OF_KEY[reply.field];
    if (id) {
      fieldError(id, reply.error);
      throw new FieldRefused(id, reply.error);
    }
    throw new Error(reply.error || 'the launcher refused the settings');
  }
  showSaved(reply && reply.saved, body);
  clearDirty(true);
  // A value left out keeps its field's text and error until the player mends it.
  for (const id of invalid) markDirty(id);
  // A password for this run only is never echoed back, so the field keeps what was typed.
  if (sessionOnlyPassword) markDirty('password');
  if (extras.afterSave) extras.afterSave(body);
}

const ENTER_ELSEWHERE = new Set(['installdir', 'account', 'password']);

export function wireFields(onEnter) {
  for (const id of FIELDS) {
    const node = $(id);
    node.addEventListener('input', () => {
      markDirty(id);
      if (CHECKS[id]) checkField(id);
    });
    node.addEventListener('keydown', (e) => {
      // The install folder is taken by its own button; Enter in the sign-in fields signs in.
      if (e.key === 'Enter' && !ENTER_ELSEWHERE.has(id)) {
        e.preventDefault();
        onEnter();
      }
    });
  }
  $('remember').addEventListener('change', () => {
    rememberDirty = true;
    show($('plain-warning'), $('remember').checked && page.last && page.last.password_storage === true);
  });
}
