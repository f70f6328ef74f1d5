// The sticky error: one message that stays over the phase, detail and hero lines until the
// next action starts or a run gets going.
import { page } from './state.js';

let repaint = () => {};

export function showError(msg) {
  const text = String(msg == null ? '' : msg).trim();
  page.uiError = text || 'Something went wrong.';
  repaint();
}

export function clearError() {
  page.uiError = '';
}

export function errorText(err) {
  return err instanceof Error ? err.message : String(err);
}

// The action bar draws the sticky error with the rest of the state; it asks to be told.
export function onErrorChange(fn) {
  repaint = fn;
}
