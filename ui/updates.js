// The Updates panel of the developer channel.
import { request } from './api.js';
import { $, setText, plural } from './util.js';
import { errorText } from './errors.js';

let seq = 0;

export async function loadPlan() {
  const mine = ++seq;
  let text;
  try {
    const r = await request('/api/plan', {});
    if (r.ok === false) throw new Error(r.error || 'Could not read the update list.');
    text = r.outdated > 0 ? `${plural(r.outdated, 'file')} need an update` : `Everything matches ${r.version || 'the realm'}.`;
  } catch (err) {
    text = errorText(err) || 'Could not read the update list.';
  }
  if (mine === seq) setText($('plan-state'), text);
}

export function wireUpdates() {
  $('plan-recheck').addEventListener('click', loadPlan);
}
