// The sticky error: one message that stays over the phase, detail and hero lines until the
// next action starts or a run gets going.
import { $, setText } from './util.js';
import { page } from './state.js';

export function showError(msg) {
  const text = String(msg == null ? '' : msg).trim();
  page.uiError = text || 'Something went wrong.';
  paintError();
}

export function clearError() {
  page.uiError = '';
}

export function errorText(err) {
  return err instanceof Error ? err.message : String(err);
}

export function paintError() {
  if (!page.uiError) return;
  const phase = $('phase');
  setText(phase, 'Failed');
  phase.classList.add('failed');
  const detail = $('detail');
  setText(detail, page.uiError);
  detail.classList.add('error');
  const hero = $('hero-status');
  setText(hero, page.uiError);
  hero.className = 'hero-status error';
}
