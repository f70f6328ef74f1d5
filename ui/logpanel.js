// The Log panel: the activity log and the crash-report buttons.
import { request } from './api.js';
import { $, show, flash, human, hasArea } from './util.js';
import { errorText } from './errors.js';

let lastText = null;

export function renderLog(state) {
  const box = $('log-box');
  const text = (state.log || []).join('\n');
  if (text !== lastText) {
    // Follow the bottom only when the reader was already there.
    const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight <= 24;
    box.textContent = text;
    lastText = text;
    if (atBottom) box.scrollTop = box.scrollHeight;
  }
  const crash = hasArea(state, 'crash');
  show($('crash-save'), crash);
  show($('crash-send'), crash && state.crash_send_ready === true);
  const consent = $('crash-consent');
  show(consent, crash && state.crash_send_ready === true);
  consent.textContent = `Sending includes your ${state.host_system || 'Windows'} username, computer name, installed add-ons and the game's error logs. It is not linked to your account.`;
}

// A hidden box cannot follow its bottom, so the newest line is brought into view on opening.
export function scrollLogToEnd() {
  const box = $('log-box');
  box.scrollTop = box.scrollHeight;
}

export function wireLog() {
  const msg = $('crash-msg');
  $('crash-save').addEventListener('click', async () => {
    try {
      const r = await request('/api/crash/save', {});
      if (r.ok === false) throw new Error(r.error);
      flash(msg, `Saved to ${r.path} — ${r.summary}`, 'good');
    } catch (err) {
      flash(msg, errorText(err), 'bad');
    }
  });
  $('crash-send').addEventListener('click', async () => {
    flash(msg, 'Sending…');
    try {
      const r = await request('/api/crash/send', {});
      if (r.ok === false) throw new Error(r.error);
      // The reply lists the archive's members and gives its size.
      flash(msg, `Sent — ${r.files.length} files, ${human(r.size)}. Thank you.`, 'good');
    } catch (err) {
      flash(msg, errorText(err), 'bad');
    }
  });
}
