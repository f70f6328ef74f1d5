// The folder chooser: the app window's own, else the launcher opens the desktop's folder dialog
// for the page in a plain browser. Either way the player picks from the system's dialog.
import { request } from './api.js';
import { windowFn, hasArea } from './util.js';

// Set once the launcher has said that no dialog can be shown here (no display, no portal):
// the folder buttons then go, and the sentence that said why stays where it was shown.
let noDialog = false;

// Whether a chooser is at hand: in the app window, or from a launcher that serves the dialog.
export function canPickFolder(state) {
  return !!windowFn('kvPickFolder') || (hasArea(state, 'desktop') && !noDialog);
}

// The chosen folder, or '' when the player cancelled; a refusal ("A folder dialog is already
// open.", or why none can be shown here) is thrown as an Error.
export async function pickFolder(title) {
  const inWindow = windowFn('kvPickFolder');
  if (inWindow) return (await inWindow(title)) || '';
  const r = await request('/api/pick-folder', { title });
  if (r.ok === false) {
    if (/No folder dialog can be shown here/.test(r.error || '')) noDialog = true;
    throw new Error(r.error);
  }
  return r.path || '';
}
