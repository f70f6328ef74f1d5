// The setup card (where the client goes) and the one gate every folder button passes.
import { request } from './api.js';
import { $, setText, show, human } from './util.js';
import { page } from './state.js';
import { poll } from './poll.js';
import { clearError, errorText } from './errors.js';
import { canPickFolder, pickFolder } from './folder_choice.js';

const DEFAULT_NOTE = 'Choose a folder with about 17 GB free.';
const FRESH_FOLDER = 'Nothing here yet — a fine place to install the client.';
const NOT_WRITABLE = 'The launcher cannot write to that folder. Choose a folder you own.';

let inspectSeq = 0;
let shownFolder = '';

function setNote(text, cls = '') {
  const note = $('setup-note');
  note.className = `note ${cls}`.trim();
  setText(note, text);
}

export async function inspect(path) {
  try {
    return await request('/api/inspect', { path });
  } catch (err) {
    return { is_client: false, reason: errorText(err) };
  }
}

// Describes an inspection in the setup card and updates the install-location gate.
function describe(info, path) {
  const given = !!path;
  if (given && info.writable === false) {
    page.folderWritable = false;
    page.folderConfirmed = false;
    setNote(info.write_reason || NOT_WRITABLE, 'bad');
    return;
  }
  page.folderWritable = true;
  if (info.is_client) {
    const locales = (info.locales || []).join(', ');
    setNote(`Found a WoW client here — ${info.files} files, ${human(info.bytes)}, locales ${locales}. ` +
            'The launcher will only fetch what differs.', 'good');
    page.folderConfirmed = true;
    return;
  }
  // An empty folder, or one the install will create, is where a new client goes: no warning.
  if (info.empty) setNote(FRESH_FOLDER);
  else setNote(info.reason || DEFAULT_NOTE, given ? 'bad' : '');
}

// What the first install downloads and the room on the configured folder's disk; only shown
// while the field shows that folder.
function renderRoom(state, visible) {
  const room = state.disk_room;
  const line = $('setup-space');
  const shown = visible && !!room && !!room.note && !page.dirtyFields.has('setup-dir');
  show(line, shown);
  if (!shown) return;
  line.className = `note ${room.enough ? '' : 'bad'}`.trim();
  setText(line, room.note);
}

// Asks the launcher for a fresh client check, then draws its result.
export function recheckClient() {
  return request('/api/check', {}).then(() => poll(), () => {});
}

async function inspectShown(path, force = false) {
  if (!force && path === page.lastDir) return;
  page.lastDir = path;
  const seq = ++inspectSeq;
  const info = await inspect(path);
  if (seq === inspectSeq) describe(info, path);
}

// The developer build's own folder, chosen in the setup card: checked and saved by the launcher.
async function setDevFolder(path, report) {
  try {
    const reply = await request('/api/channel/folder', { separate: true, path });
    if (reply.ok === false) throw new Error(reply.error || 'the launcher refused the folder');
  } catch (err) {
    report(errorText(err));
    return false;
  }
  page.folderConfirmed = true;
  page.dirtyFields.delete('setup-dir');
  await poll();
  return true;
}

function mayMoveClient(path, report) {
  if (!path) return false;
  if (page.busy) {
    report('Wait for the current download to finish before moving the client.');
    return false;
  }
  clearError();
  return true;
}

// The setup card says what went wrong with a folder in its own note, and nowhere else.
const reportInCard = (msg) => setNote(msg, 'bad');

// The folder of the build that is launched: the developer build's own folder when it keeps
// one, else the live install folder.
async function setActiveFolder(path) {
  path = String(path || '').trim();
  const st = page.last || {};
  if (st.channel === 'dev' && st.separate_dev_dir) return mayMoveClient(path, reportInCard) && setDevFolder(path, reportInCard);
  return setLiveFolder(path, reportInCard);
}

// Sets the live install folder: refused while a run is busy, inspected first, then saved. A
// refusal goes to report, the place beside the folder the player typed or chose. The folder
// saved ("~" expanded, cleaned) is what both folder fields show afterwards.
export async function setLiveFolder(path, report) {
  path = String(path || '').trim();
  if (!mayMoveClient(path, report)) return false;
  const st = page.last || {};
  const info = await inspect(path);
  if (info.writable === false) {
    report(info.write_reason || NOT_WRITABLE);
    return false;
  }
  const before = (st.config && st.config.install_dir) || '';
  let saved = path;
  try {
    // A refusal (a folder not whole, a download running into the current one) comes back as
    // ok false.
    const reply = await request('/api/settings', { install_dir: path });
    if (reply && reply.ok === false) throw new Error(reply.error);
    saved = (reply && reply.saved && reply.saved.install_dir) || path;
  } catch (err) {
    $('installdir').value = before;
    $('setup-dir').value = before;
    report(`Could not change the install folder: ${errorText(err)}`);
    return false;
  }
  $('installdir').value = saved;
  $('setup-dir').value = saved;
  page.folderConfirmed = true;
  page.dirtyFields.delete('installdir');
  page.dirtyFields.delete('setup-dir');
  // The room on the new folder's disk is measured by the next check.
  recheckClient();
  await poll();
  await inspectShown((page.last && (page.last.client_dir || page.last.config.install_dir)) || path, true);
  return true;
}

async function pick(title) {
  try {
    return await pickFolder(title);
  } catch (err) {
    setNote(errorText(err), 'bad');
    return '';
  }
}

export function renderSetup(state) {
  const visible = !state.installed && !(state.progress && state.progress.active);
  show($('setup-card'), visible);
  // The window's chooser, or in a browser the one the launcher opens on the desktop.
  const picker = canPickFolder(state);
  show($('choose-folder'), picker);
  show($('existing-client'), picker);
  shownFolder = state.client_dir || (state.config && state.config.install_dir) || '';
  const input = $('setup-dir');
  if (document.activeElement !== input && !page.dirtyFields.has('setup-dir')) {
    input.value = shownFolder;
    input.placeholder = shownFolder ? '' : '—';
  }
  // While the player types a folder, the card describes that one, not the configured one.
  if (visible && !page.dirtyFields.has('setup-dir')) inspectShown(shownFolder);
  renderRoom(state, visible);
}

export function wireSetup() {
  const input = $('setup-dir');
  let timer = 0;
  input.addEventListener('input', () => {
    page.dirtyFields.add('setup-dir');
    page.folderConfirmed = false;
    show($('setup-space'), false);  // it speaks of the configured folder
    clearTimeout(timer);
    timer = setTimeout(() => inspectShown(input.value.trim()), 450);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') $('use-folder').click();
  });
  $('use-folder').addEventListener('click', async () => {
    const ok = await setActiveFolder(input.value.trim() || shownFolder);
    if (ok) setNote('Ready. Press Install below.', 'good');
  });
  $('choose-folder').addEventListener('click', async () => {
    const path = await pick('Where should the Korval client be installed?');
    if (path) {
      input.value = path;
      page.dirtyFields.add('setup-dir');
      inspectShown(path);
    }
  });
  $('existing-client').addEventListener('click', async () => {
    const path = await pick('Select your existing World of Warcraft 3.3.5a folder');
    if (!path) return;
    const info = await inspect(path);
    describe(info, path);
    if (info.is_client) {
      input.value = path;
      await setActiveFolder(path);
    }
  });
}
