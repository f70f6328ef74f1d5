// The settings fields and their save. A field the player is editing (focused, or edited and
// not yet saved) is never overwritten by a poll.
import { request } from './api.js';
import { $, show } from './util.js';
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
  setField('password', MARKS.includes(cfg.password) ? cfg.password : '');
  const remember = $('remember');
  if (!rememberDirty && document.activeElement !== remember) remember.checked = !!cfg.save_password;
  const runOnly = cfg.password === RUN_ONLY && !page.dirtyFields.has('password');

  // Without the realm's auto-login patch a saved password has no use, so the choice to keep
  // one is hidden; the password itself is still needed to sign in.
  const storage = state.password_storage !== false;
  show($('remember-row'), storage);
  show($('plain-warning'), storage && remember.checked);
  show($('remember-note'), storage && remember.checked && runOnly);
}

export function settingsBody() {
  const parallel = parseInt($('parallel').value, 10);
  const limit = parseFloat($('speedlimit').value);
  const body = {
    account: $('account').value,
    realmlist: $('realmlist').value,
    manifest_url: $('manifest').value,
    parallel: Number.isFinite(parallel) ? parallel : 4,
    // An empty field is no limit; a limit out of range is refused by the launcher, with its reason.
    speed_limit: Number.isFinite(limit) ? limit : 0,
    save_password: $('remember').checked,
  };
  // Only a password the player touched is sent: an untouched field stands for whatever the
  // launcher keeps, which may be a saved password this run cannot even read.
  const password = $('password').value;
  if (page.dirtyFields.has('password') && !MARKS.includes(password)) body.password = password;
  const clientSettings = extras.clientSettings && extras.clientSettings();
  if (clientSettings) body.client_settings = clientSettings;
  return body;
}

// Saves; quiet saves show nothing on success. Returns the reply, throws on refusal.
export async function saveSettings({ quiet = false } = {}) {
  const body = settingsBody();
  const sessionOnlyPassword = body.password && !body.save_password;
  await request('/api/settings', body);
  clearDirty(true);
  // A password for this run only is never echoed back, so the field keeps what was typed.
  if (sessionOnlyPassword) markDirty('password');
  if (extras.afterSave) extras.afterSave(body);
  if (!quiet) {
    const saved = $('saved');
    show(saved, true);
    clearTimeout(saved._timer);
    saved._timer = setTimeout(() => show(saved, false), 1600);
  }
}

const ENTER_ELSEWHERE = new Set(['installdir', 'account', 'password']);

export function wireFields(onEnter) {
  for (const id of FIELDS) {
    const node = $(id);
    node.addEventListener('input', () => markDirty(id));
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
    show($('plain-warning'), $('remember').checked);
  });
}
