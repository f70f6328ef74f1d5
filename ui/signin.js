// The sign-in card and the realm status line.
import { request } from './api.js';
import { $, setText, show, openExternal } from './util.js';
import { page } from './state.js';
import { saveSettings, clearDirty } from './settings.js';
import { poll } from './poll.js';
import { errorText } from './errors.js';

const msg = () => $('signin-msg');

function setMessage(text, bad = false) {
  const node = msg();
  node.className = bad ? 'msg bad' : 'msg';
  setText(node, text);
  show(node, !!text);
}

export async function signIn() {
  try {
    await saveSettings({ quiet: true });
  } catch {
    // The check uses whatever the launcher has; a failed save is not the player's question.
  }
  page.signingIn = true;
  setMessage('Asking the realm…');
  $('signin').disabled = true;
  try {
    const reply = await request('/api/signin', {});
    if (reply.ok) setMessage('');
    else setMessage(reply.message || reply.error || 'Wrong account name or password.', true);
  } catch (err) {
    setMessage(errorText(err), true);
  } finally {
    page.signingIn = false;
    $('signin').disabled = false;
    poll();
  }
}

export async function signOut() {
  try {
    await request('/api/signout', {});
  } catch (err) {
    setMessage(errorText(err), true);
  }
  clearDirty();
  setMessage('');
  poll();
}

function signupLinks(url) {
  const reset = url.replace(/\/wp-signup\.php.*$/, '/wp-login.php?action=lostpassword');
  return { signup: url, reset };
}

function renderRealm(realm) {
  const dot = $('realm-dot');
  let state = '', text = 'Checking…';
  if (realm && realm.checked) {
    if (realm.auth && realm.world) [state, text] = ['online', 'Realm online'];
    else if (realm.auth) [state, text] = ['partial', 'World offline'];
    else [state, text] = ['offline', 'Realm offline'];
  }
  dot.className = `realm-dot ${state}`.trim();
  setText($('realm-text'), text);

  const players = $('realm-players');
  const count = realm && typeof realm.players === 'number' && realm.players >= 0 ? realm.players : null;
  if (count !== null) {
    players.replaceChildren(Object.assign(document.createElement('b'), { textContent: String(count) }), ' online');
  }
  show(players, count !== null);

  const parts = [];
  if (realm && realm.name) parts.push(realm.name);
  if (count !== null) parts.push(`${count} ${count === 1 ? 'player' : 'players'} online`);
  setText($('world-line'), parts.join('  ·  '));
  show($('world-line'), parts.length > 0);
}

export function renderSignIn(state) {
  page.signedInNow = !!state.signed_in;
  show($('signin-card'), state.installed && !state.signed_in);
  show($('signed-in'), state.installed && !!state.signed_in);
  setText($('signed-name'), state.signed_in_as || (state.config && state.config.account) || '');
  if (!state.signed_in && state.signin_note && !page.signingIn) setMessage(state.signin_note, true);

  const url = state.signup_url || '';
  show($('signup'), !!url);
  show($('reset'), !!url);
  renderRealm(state.realm);
}

export function wireSignIn() {
  $('signin').addEventListener('click', signIn);
  $('account').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if ($('password').value || $('password-row').hidden) signIn();
    else $('password').focus();
  });
  $('password').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (!page.signingIn) signIn();
  });
  $('signout').addEventListener('click', signOut);
  $('signup').addEventListener('click', () => {
    if (page.last && page.last.signup_url) openExternal(signupLinks(page.last.signup_url).signup);
  });
  $('reset').addEventListener('click', () => {
    if (page.last && page.last.signup_url) openExternal(signupLinks(page.last.signup_url).reset);
  });
}
