// The page's own confirmation dialog: a modal card over an inert page. Cancel holds the focus,
// so Enter does the safe thing; Escape and a press on the backdrop answer no.
import { el } from './util.js';

let open = null; // {close(answer)} of the dialog on screen

export function askConfirm(title, paragraphs, warn = '', ok = 'OK', cancel = 'Cancel') {
  if (open) open.close(false);
  const before = document.activeElement;
  const shell = document.querySelector('.shell');
  const yes = el('button', { type: 'button', className: 'btn small' }, ok);
  const no = el('button', { type: 'button', className: 'btn ghost small' }, cancel);
  const card = el('div', { className: 'card dialog-card', role: 'dialog', 'aria-modal': 'true', 'aria-label': title },
    el('h2', { className: 'card-title' }, title),
    ...paragraphs.map((p) => el('p', { className: 'dialog-text' }, p)),
    warn ? el('p', { className: 'dialog-warn' }, warn) : null,
    el('div', { className: 'button-row dialog-buttons' }, no, yes));
  const backdrop = el('div', { className: 'dialog-backdrop' }, card);

  return new Promise((resolve) => {
    let pressedOnBackdrop = false;
    const close = (answer) => {
      if (open !== handle) return;
      open = null;
      backdrop.remove();
      if (shell) shell.inert = false;
      if (before && typeof before.focus === 'function') before.focus();
      resolve(answer);
    };
    const handle = { close };
    open = handle;
    yes.addEventListener('click', () => close(true));
    no.addEventListener('click', () => close(false));
    backdrop.addEventListener('mousedown', (e) => (pressedOnBackdrop = e.target === backdrop));
    backdrop.addEventListener('click', (e) => {
      if (pressedOnBackdrop && e.target === backdrop) close(false);
    });
    backdrop.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close(false);
      } else if (e.key === 'Tab') {
        e.preventDefault();
        (document.activeElement === no ? yes : no).focus();
      }
    });
    if (shell) shell.inert = true;
    document.body.append(backdrop);
    no.focus();
  });
}
