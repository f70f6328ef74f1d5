// A question the player answers before something that cannot be undone lightly: a modal dialog
// with a title, paragraphs, a warning and two buttons. Resolves true for the first button.
import { $, el, setText } from './util.js';

export function confirmChoice({ title, paragraphs = [], warning = '', yes, no }) {
  const dialog = $('confirm-dialog');
  setText($('confirm-title'), title);
  $('confirm-text').replaceChildren(...paragraphs.map((text) => el('p', { className: 'note' }, text)));
  setText($('confirm-warning'), warning);
  setText($('confirm-yes'), yes);
  setText($('confirm-no'), no);
  return new Promise((resolve) => {
    const answer = (value) => () => {
      $('confirm-yes').onclick = $('confirm-no').onclick = dialog.oncancel = null;
      dialog.close();
      resolve(value);
    };
    $('confirm-yes').onclick = answer(true);
    $('confirm-no').onclick = answer(false);
    dialog.oncancel = answer(false);  // Escape
    dialog.showModal();
    $('confirm-no').focus();
  });
}
